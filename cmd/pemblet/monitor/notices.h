// The messages that monitoring sends through the service, and their
// delivery to every recipient of the configuration.
//
// Each builder composes one message and hands it to sendToMonitorRecipients;
// nothing is kept between calls. Every function runs on the caller's thread
// and uses the client from that thread only.
#pragma once

#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "monitor/alert_state.h"
#include "monitor/check_result.h"
#include "monitor/monitor_config.h"
#include "quilla/client.h"

namespace pemblet::monitor {

// The service client of monitoring: `api_key` (the command reads it from
// PEMBLET_API_KEY; trimmed here, "缺少 PEMBLET_API_KEY 环境变量" when
// blank), three retries and the "pemblet-monitor/<version>" user agent, at
// `origin`. The commands pass the build's default origin
// (quilla::DefaultServiceOrigin()) and nothing else: no option or
// environment variable may send the key elsewhere.
base::Result<quilla::Client> newMonitorClient(std::string_view api_key, std::string_view origin);

// "[启动] 佩布列监控已启动": the host, the number of checks, the interval and
// the start time.
base::Error sendMonitorStarted(const base::Context& ctx, const quilla::Client& client,
                               base::WallTime start, const monitorConfig& config);

// The failure, reminder or recovery message of one check: "recovery" and
// "reminder" choose theirs, any other value the failure message. `state` is
// the check's state after the update that gave the transition; only its
// FailedAt is read. `cycle` is the time of the watch cycle.
base::Error sendMonitorTransition(const base::Context& ctx, const quilla::Client& client,
                                  const monitorConfig& config,
                                  const monitorTransition& transition, const checkResult& result,
                                  const checkState& state, const MonitorTime& cycle);

// "[巡检失败] N 个检查项异常" listing every result given, in order.
base::Error sendCheckSummary(const base::Context& ctx, const quilla::Client& client,
                             const monitorConfig& config, const std::vector<checkResult>& failed);

// Sends msg to every recipient of the configuration in turn, each with its
// own idempotency key. A failure for one recipient does not stop the
// others; the failures come back joined in recipient order, each as
// "接收人 <account>: <error>" with the error inside. No recipients:
// "配置缺少 recipient_accounts" and nothing is sent.
base::Error sendToMonitorRecipients(const base::Context& ctx, const quilla::Client& client,
                                    const monitorConfig& config, quilla::Message msg);

// d rounded to the nearest whole second, halves away from zero (as the
// recovery message shows the length of a failure).
base::Duration roundToSecond(base::Duration d);

}  // namespace pemblet::monitor
