#include "watch/watch.h"

#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/duration.h"
#include "base/stop_signals.h"
#include "base/text.h"
#include "base/ticker.h"
#include "cli/exit_status.h"
#include "check/check.h"
#include "cli/flags.h"
#include "cli/monitor_command.h"
#include "monitor/notices.h"
#include "monitor/runner.h"
#include "watch/watch_loop.h"

namespace pemblet {

watchLoop::watchLoop(const monitor::monitorConfig& config, const quilla::Client* client,
                     cli::Output& out, cli::Output& err, persist::agentFiles* files)
    : config_(config), client_(client), out_(out), err_(err), files_(files) {
  for (const monitor::checkConfig& check : config_.Checks) states_.emplace(check.Name, monitor::checkState{});
  if (files_ != nullptr) files_->load(states_, monitor::monitorTime::Now());
}

void watchLoop::runCycle(const base::Context& ctx) {
  const monitor::monitorTime start = monitor::monitorTime::Now();
  const std::vector<monitor::checkResult> results = monitor::runAllChecks(ctx, config_.Checks);
  printCheckResults(out_, results);
  // The results are out before any notice is sent, which may take a while.
  out_.Flush();
  // One reading of the clock serves every check of the cycle.
  const monitor::monitorTime now = monitor::monitorTime::Now();
  for (const monitor::checkResult& result : results) {
    monitor::checkState& state = states_[result.Name];
    const monitor::checkState before = state;
    const monitor::monitorTransition transition = state.update(now, result, config_);
    if (transition.empty()) continue;
    if (client_ == nullptr) {
      out_ << "DRY-RUN 通知：" << transition << " " << result.Name << "\n";
      out_.Flush();
      continue;
    }
    // Only a delivery to every recipient advances the state: the notice
    // comes again, to all of them, at the next cycle that still calls for it.
    const base::Error e =
        monitor::sendMonitorTransition(ctx, *client_, config_, transition, result, state, now);
    if (files_ != nullptr) files_->countNotice(transition, !e);
    if (e) {
      state = before;
      err_ << "发送 " << result.Name << " 通知失败：" << base::TerminalSafe(e.Text()) << "\n";
    }
  }
  // What a restart takes back is what the cycle ended with, put-backs included.
  if (files_ != nullptr) files_->cycleDone(results, states_, start, monitor::monitorTime::Now());
}

void watchLoop::run(const base::Context& stop) {
  runCycle(stop);
  // The rhythm starts when the first cycle has ended.
  base::Ticker ticker(config_.Interval.value);
  while (!ticker.Wait(stop)) runCycle(stop);
}

int runWatchCommand(const std::vector<std::string>& args, cli::Input& /*in*/, cli::Output& out,
                    cli::Output& err) {
  bool dryRun = false;
  cli::FlagSet flags("watch", "用法：pemblet watch [选项]", err);
  flags.Bool("dry-run", &dryRun, false, "执行监控但不发送通知");
  cli::MonitorCommandStart start =
      cli::startMonitorCommand(flags, args, "watch 不接受位置参数");
  if (!start.config) return start.status;
  const monitor::monitorConfig& config = *start.config;
  const size_t recipients = config.recipients().size();
  if (recipients == 0) {
    err << "watch 配置缺少 recipient_accounts\n";
    return kExitUsage;
  }
  std::optional<quilla::Client> client;
  if (!dryRun) {
    base::Result<quilla::Client> made = monitor::newMonitorClient(quilla::DefaultServiceOrigin());
    if (!made.ok()) {
      err << made.error().Text() << "\n";
      return kExitUsage;
    }
    client.emplace(std::move(*made));
  }

  // From here on SIGINT and SIGTERM ask the watch to stop instead of ending
  // the process.
  base::Result<std::unique_ptr<base::StopSignals>> signals =
      base::StopSignals::Catch(base::Context::Background());
  if (!signals.ok()) {
    err << signals.error().Text() << "\n";
    return kExitUsage;
  }
  const base::Context stop = (*signals)->stop_context();

  // With neither the state directory nor the metrics file set, nothing is
  // read or written.
  const persist::agentFileSettings settings = persist::agentFileSettings::fromEnvironment();
  std::optional<persist::agentFiles> files;
  if (!settings.StateFile.empty() || !settings.MetricsFile.empty()) files.emplace(settings, config, err);
  watchLoop loop(config, client ? &*client : nullptr, out, err, files ? &*files : nullptr);
  out << "佩布列监控已启动：" << config.Checks.size() << " 个检查项，间隔 "
      << base::FormatDuration(config.Interval.value) << "\n";
  out.Flush();
  if (client) {
    if (base::Error e = monitor::sendMonitorStarted(stop, *client, base::WallClock::now(), config)) {
      err << "发送监控启动通知失败：" << base::TerminalSafe(e.Text()) << "\n";
    } else {
      out << "监控启动通知已发送给 " << recipients << " 个接收人\n";
      out.Flush();
    }
  }
  loop.run(stop);
  out << "佩布列监控已停止\n";
  out.Flush();
  signals->reset();
  return kExitOK;
}

}  // namespace pemblet
