/*
 * Builds the three kinds of monitoring notice (startup, per-check transition and failed-check
 * summary) as quilla messages, and delivers each one to every configured recipient. Each builder
 * reads the host name, fills in the title, level, body and metadata, then passes the message by
 * value to sendToMonitorRecipients. That function sends one copy per recipient and joins the
 * failures. newMonitorClient makes the client they all take, and roundToSecond shapes the failure
 * length shown on recovery.
 */
#include "monitor/notices.h"

#include <string>
#include <utility>

#include "base/text.h"
#include "build_info/version.h"
#include "port/port.h"
#include "quilla_bridge.h"

namespace pemblet::monitor {

using base::Error;

Error sendToMonitorRecipients(const base::Context& ctx, const quilla::Client& client,
                              const monitorConfig& config, quilla::Message msg) {
  // In the tests, recipients() merges the single and list fields, trims each account and drops
  // blank and repeated ones.
  const std::vector<std::string> accounts = config.recipients();
  if (accounts.empty()) return Error::New("配置缺少 recipient_accounts");
  const quilla::Context sendCtx = quilla::bridge::FromBase(ctx);
  std::vector<Error> failures;
  for (const std::string& account : accounts) {
    // msg is this function's own copy, so overwriting the account on each pass leaves every other
    // field as given.
    msg.RecipientAccount = account;
    quilla::Result<quilla::SendResult> sent = client.Send(sendCtx, msg);
    if (!sent) {
      // The %w wrap keeps the service error reachable, so FindAPIError still finds it under the
      // recipient prefix.
      failures.push_back(
          Error::Wrap("接收人 " + account + ": %w", quilla::bridge::ToBase(sent.error())));
    }
  }
  return Error::Join(std::move(failures));
}

base::Result<quilla::Client> newMonitorClient(std::string_view api_key, std::string_view origin) {
  const std::string_view key = base::TrimSpace(api_key);
  if (key.empty()) return Error::New("缺少 PEMBLET_API_KEY 环境变量");
  // Key format checks happen inside NewClient, and its error is passed through. Three retries mean
  // up to four attempts per send.
  return quilla::bridge::ToBase(quilla::NewClient(
      std::string(key), {quilla::WithBaseURL(std::string(origin)), quilla::WithMaxRetries(3),
            quilla::WithUserAgent("pemblet-monitor/" + std::string(pemblet::version))}));
}

Error sendMonitorStarted(const base::Context& ctx, const quilla::Client& client,
                         base::WallTime start, const monitorConfig& config) {
  const std::string host = port::HostName();
  const auto count = static_cast<int64_t>(config.Checks.size());
  quilla::Message msg;
  msg.Title = "[启动] 佩布列监控已启动";
  msg.Level = quilla::LevelSuccess;
  msg.Body = "主机：" + host + "\n检查项：" + std::to_string(count) + " 个\n检查间隔：" +
             config.Interval.String() + "\n启动时间：" + base::FormatRFC3339(start);
  msg.Metadata = {{"host", host}, {"transition", "startup"}, {"check_count", count}};
  return sendToMonitorRecipients(ctx, client, config, std::move(msg));
}

base::Duration roundToSecond(base::Duration d) {
  // As for any rounding to a multiple: halves go away from zero, and a
  // result beyond the range stays at its end.
  const base::Duration m = base::kSecond;
  // With chrono's %, r takes the sign of d, so the negative branch flips it to a magnitude below
  // one second.
  base::Duration r = d % m;
  const auto lessThanHalf = [m](base::Duration x) {
    // Doubling before comparing avoids a fractional half. Exactly half a second is not less, so it
    // rounds away from zero: -500ms becomes -1s.
    return static_cast<uint64_t>(x.count()) * 2 < static_cast<uint64_t>(m.count());
  };
  if (d.count() < 0) {
    r = -r;
    if (lessThanHalf(r)) return d + r;
    // Written as a difference so that d - (m - r) cannot underflow. Duration::min() has remainder
    // 0.854775808s and is clamped here.
    if (d - base::Duration::min() < m - r) return base::Duration::min();
    return d - m + r;
  }
  if (lessThanHalf(r)) return d - r;
  if (base::Duration::max() - d < m - r) return base::Duration::max();
  // Example: 89.5s has r = 0.5s, which is not below half, so the result is 89.5s + 1s - 0.5s =
  // 90s.
  return d + m - r;
}

Error sendMonitorTransition(const base::Context& ctx, const quilla::Client& client,
                            const monitorConfig& config, const monitorTransition& transition,
                            const checkResult& result, const checkState& state,
                            const MonitorTime& cycle) {
  const std::string host = port::HostName();
  const std::string when = base::FormatRFC3339(cycle.wall);
  quilla::Message msg;
  // Only the recovery and reminder constants are singled out. Any other value, such as "odd" in
  // the tests, gets the failure message but keeps its own value in the metadata.
  if (transition == kTransitionRecovery) {
    msg.Title = "[恢复] " + result.Name;
    msg.Level = quilla::LevelSuccess;
    // The failure length runs from state.FailedAt to the cycle and is then rounded. The tests put
    // them 89.5s apart on the steady clock and expect 1m30s.
    msg.Body = "检查类型：" + result.Type + "\n主机：" + host + "\n状态：" + result.Detail +
               "\n故障持续：" + base::FormatDuration(roundToSecond(cycle.Since(state.FailedAt))) +
               "\n恢复时间：" + when;
  } else {
    msg.Title = (transition == kTransitionReminder ? "[持续故障] " : "[故障] ") + result.Name;
    msg.Level = quilla::LevelError;
    msg.Body = "检查类型：" + result.Type + "\n主机：" + host + "\n详情：" + result.Detail +
               "\n时间：" + when;
  }
  msg.Metadata = {{"monitor", result.Name},
                  {"check_type", result.Type},
                  {"host", host},
                  {"transition", transition}};
  return sendToMonitorRecipients(ctx, client, config, std::move(msg));
}

Error sendCheckSummary(const base::Context& ctx, const quilla::Client& client,
                       const monitorConfig& config, const std::vector<checkResult>& failed) {
  const std::string host = port::HostName();
  const auto count = static_cast<int64_t>(failed.size());
  quilla::Message msg;
  // An empty list still sends a message, with count 0 and a body of only the host line.
  msg.Title = "[巡检失败] " + std::to_string(count) + " 个检查项异常";
  msg.Level = quilla::LevelWarning;
  msg.Body = "主机：" + host;
  for (const checkResult& r : failed) msg.Body += "\n- " + r.Name + "：" + r.Detail;
  msg.Metadata = {{"failed_checks", count}, {"host", host}};
  return sendToMonitorRecipients(ctx, client, config, std::move(msg));
}

}  // namespace pemblet::monitor
