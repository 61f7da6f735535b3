/*
 * Runs the check command: startMonitorCommand reads the flags and configuration, every configured
 * check runs once, and the results go to standard output as one JSON line or as text. The status
 * is kExitOK only when all checks are healthy and printing succeeded; with notify, the failures
 * are also sent as one summary.
 */
#include "check/check.h"

#include "base/context.h"
#include "cli/env.h"
#include "cli/exit_status.h"
#include "cli/flags.h"
#include "cli/print_error.h"
#include "cli/result.h"
#include "monitor/monitor_config.h"
#include "monitor/notices.h"
#include "monitor/runner.h"
#include "monitor_cli/monitor_command.h"
#include "monitor_cli/print_results.h"
#include "quilla/client.h"

namespace pemblet {

int runCheckCommand(const std::vector<std::string>& args, cli::Input& /*in*/, cli::Output& out,
                    cli::Output& err) {
  bool json = false;
  bool notify = false;
  cli::FlagSet flags("check", "用法：pemblet check [选项]", err);
  flags.Bool("json", &json, false, "输出 JSON");
  flags.Bool("notify", &notify, false, "检查失败时发送一条汇总消息");
  monitor_cli::MonitorCommandStart start =
      monitor_cli::startMonitorCommand(flags, args, "check 不接受位置参数");
  // With no configuration, flag or config handling has failed, and the status it set is returned
  // as is.
  if (!start.config) return start.status;
  const monitor::monitorConfig& config = *start.config;
  monitor_cli::warnIfTooFewDescriptors(config.Checks.size(), monitor_cli::openFileLimit(), err);

  const std::vector<monitor::checkResult> results =
      monitor::runAllChecks(base::Context::Background(), config.Checks);
  int status = kExitOK;
  if (json) {
    // The output is one object, {"results":[...]}, holding one entry per result in the order
    // runAllChecks returned them.
    std::string line = "{\"results\":[";
    for (size_t i = 0; i < results.size(); ++i) {
      if (i > 0) line += ',';
      monitor::appendCheckResultJSON(line, results[i]);
    }
    line += "]}";
    status = writeResultLine(out, err, std::move(line));
  } else {
    monitor_cli::printCheckResults(out, results);
    if (!out.Flush()) {
      err << "输出结果失败：" << out.error().Text() << "\n";
      status = kExitFailed;
    }
  }

  std::vector<monitor::checkResult> failed;
  for (const monitor::checkResult& r : results) {
    if (!r.Healthy) failed.push_back(r);
  }
  // When every check is healthy, the status depends only on whether printing succeeded.
  if (failed.empty()) return status;
  // Any unhealthy check yields kExitFailed, whether or not a summary is sent.
  if (!notify) return kExitFailed;

  // Everything is on standard output before anything is sent.
  base::Result<quilla::Client> client =
      monitor::newMonitorClient(envOr("PEMBLET_API_KEY", ""), quilla::DefaultServiceOrigin());
  // A client that cannot be built counts as a usage error, and nothing is sent.
  if (!client.ok()) {
    err << client.error().Text() << "\n";
    return kExitUsage;
  }
  if (base::Error sent = monitor::sendCheckSummary(base::Context::Background(), *client,
                                                    config, failed)) {
    // A sending error is printed, but the status stays kExitFailed.
    printError(err, sent);
  }
  return kExitFailed;
}

}  // namespace pemblet
