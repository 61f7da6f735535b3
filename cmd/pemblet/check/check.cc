#include "check/check.h"

#include "base/context.h"
#include "base/text.h"
#include "cli/exit_status.h"
#include "cli/flags.h"
#include "cli/monitor_command.h"
#include "cli/print_error.h"
#include "cli/result.h"
#include "monitor/monitor_config.h"
#include "monitor/notices.h"
#include "monitor/runner.h"

namespace pemblet {

void printCheckResults(cli::Output& out, const std::vector<monitor::checkResult>& results) {
  for (const monitor::checkResult& r : results) {
    std::string type = r.Type;
    for (size_t n = base::RuneCount(type); n < 8; ++n) type += ' ';
    out << "[" << (r.Healthy ? "正常" : "异常") << "] " << type << " " << r.Name << "："
        << base::TerminalSafe(r.Detail) << " (" << r.DurationMS << "ms)\n";
  }
}

int runCheckCommand(const std::vector<std::string>& args, cli::Input& /*in*/, cli::Output& out,
                    cli::Output& err) {
  bool json = false;
  bool notify = false;
  cli::FlagSet flags("check", "用法：pemblet check [选项]", err);
  flags.Bool("json", &json, false, "输出 JSON");
  flags.Bool("notify", &notify, false, "检查失败时发送一条汇总消息");
  cli::MonitorCommandStart start =
      cli::startMonitorCommand(flags, args, "check 不接受位置参数");
  if (!start.config) return start.status;
  const monitor::monitorConfig& config = *start.config;

  const std::vector<monitor::checkResult> results =
      monitor::runAllChecks(base::Context::Background(), config.Checks);
  int status = kExitOK;
  if (json) {
    std::string line = "{\"results\":[";
    for (size_t i = 0; i < results.size(); ++i) {
      if (i > 0) line += ',';
      monitor::appendCheckResultJSON(line, results[i]);
    }
    line += "]}";
    status = writeResultLine(out, err, std::move(line));
  } else {
    printCheckResults(out, results);
    if (!out.Flush()) {
      err << "输出结果失败：" << out.error().Text() << "\n";
      status = kExitFailed;
    }
  }

  std::vector<monitor::checkResult> failed;
  for (const monitor::checkResult& r : results) {
    if (!r.Healthy) failed.push_back(r);
  }
  if (failed.empty()) return status;
  if (!notify) return kExitFailed;

  // Everything is on standard output before anything is sent.
  base::Result<quilla::Client> client = monitor::newMonitorClient(quilla::DefaultServiceOrigin());
  if (!client.ok()) {
    err << client.error().Text() << "\n";
    return kExitUsage;
  }
  if (base::Error sent = monitor::sendCheckSummary(base::Context::Background(), *client,
                                                    config, failed)) {
    printError(err, sent);
  }
  return kExitFailed;
}

}  // namespace pemblet
