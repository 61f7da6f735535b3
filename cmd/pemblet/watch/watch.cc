/*
 * Runs the monitoring agent: after `startMonitorCommand` reads the flags and configuration, it
 * requires at least one recipient and, unless in dry-run, builds the service client. It then
 * catches stop signals so a single stop context governs the output streams, the optional state and
 * metrics files and the loop. It announces the start, runs `WatchLoop` until that context ends,
 * and prints a closing line. Each failure before the loop returns `kExitUsage`; a stop returns
 * `kExitOK`.
 */
#include "watch/watch.h"

#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/duration.h"
#include "base/stop_signals.h"
#include "base/text.h"
#include "cli/env.h"
#include "cli/exit_status.h"
#include "cli/flags.h"
#include "monitor/notices.h"
#include "monitor_cli/monitor_command.h"
#include "watch/watch_loop.h"

namespace pemblet {

int runWatchCommand(const std::vector<std::string>& args, cli::Input& /*in*/, cli::Output& out,
                    cli::Output& err) {
  bool dryRun = false;
  cli::FlagSet flags("watch", "用法：pemblet watch [选项]", err);
  flags.Bool("dry-run", &dryRun, false, "执行监控但不发送通知");
  monitor_cli::MonitorCommandStart start =
      monitor_cli::startMonitorCommand(flags, args, "watch 不接受位置参数");
  // No config means the flags ended the command (an error or help); their status is passed through
  // unchanged.
  if (!start.config) return start.status;
  const monitor::monitorConfig& config = *start.config;
  const size_t recipients = config.recipients().size();
  // Checked before any client is built, so a missing recipient list fails without reading the API
  // key.
  if (recipients == 0) {
    err << "watch 配置缺少 recipient_accounts\n";
    return kExitUsage;
  }
  monitor_cli::warnIfTooFewDescriptors(config.Checks.size(), monitor_cli::openFileLimit(), err);
  std::optional<quilla::Client> client;
  // In dry-run `client` stays empty and the loop receives a null pointer, which makes it print
  // notices instead of sending them.
  if (!dryRun) {
    base::Result<quilla::Client> made =
        monitor::newMonitorClient(envOr("PEMBLET_API_KEY", ""), quilla::DefaultServiceOrigin());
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
  // Output that nobody reads must not hold up a stop.
  out.StopWaitingWhen(stop);
  err.StopWaitingWhen(stop);

  // With neither the state directory nor the metrics file set, nothing is
  // read or written.
  const persist::agentFileSettings settings = persist::agentFileSettings::from(
      envOr("PEMBLET_STATE_DIR", ""), envOr("STATE_DIRECTORY", ""), envOr("PEMBLET_METRICS_FILE", ""));
  std::optional<persist::agentFiles> files;
  // Opened only when at least one of the two paths is set; otherwise the loop gets no files.
  if (!settings.StateFile.empty() || !settings.MetricsFile.empty()) {
    files.emplace(settings, config, err);
    if (base::Error e = files->start(stop)) {
      err << e.Text() << "\n";
      return kExitUsage;
    }
  }
  WatchLoop loop(config, client ? &*client : nullptr, out, err, files ? &*files : nullptr);
  out << "佩布列监控已启动：" << config.Checks.size() << " 个检查项，间隔 "
      << base::FormatDuration(config.Interval.value) << "\n";
  out.Flush();
  if (client) {
    // A failed start notice is only reported: the loop still runs and the exit status is
    // unaffected.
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
  // The signal catcher is released only after the last line is flushed, so a signal arriving
  // during shutdown still just cancels `stop`.
  signals->reset();
  return kExitOK;
}

}  // namespace pemblet
