/*
 * Implements the config subcommand. "example" prints a built-in sample monitor configuration.
 * "validate" loads a configuration through the shared monitor start-up and reports its check count
 * and interval. Both results go through writeResultLine, so a failed write to out becomes the
 * failure status. Any other arguments print a one-line usage text on err and return the usage
 * status.
 */
#include "config/config.h"

#include <string>

#include "cli/exit_status.h"
#include "cli/flags.h"
#include "cli/result.h"
#include "monitor/monitor_config.h"
#include "monitor_cli/monitor_command.h"

namespace pemblet {

// The text is printed byte for byte, and the tests pin its size and closing brace, so any edit
// here must update them too.
const std::string_view kSampleMonitorConfig = R"({
  "recipient_accounts": ["1234567890", "9876543210"],
  "interval": "30s",
  "failure_threshold": 2,
  "recovery_threshold": 1,
  "repeat_interval": "6h",
  "checks": [
    {
      "name": "网站首页",
      "type": "http",
      "target": "https://example.com/healthz",
      "timeout": "5s",
      "expected_status": 200
    },
    {
      "name": "MySQL 端口",
      "type": "tcp",
      "target": "127.0.0.1:3306",
      "timeout": "3s"
    },
    {
      "name": "根分区容量",
      "type": "disk",
      "path": "/",
      "max_percent": 85
    },
    {
      "name": "内存使用率",
      "type": "memory",
      "max_percent": 90
    },
    {
      "name": "系统负载",
      "type": "load",
      "max_value": 8
    },
    {
      "name": "域名解析",
      "type": "dns",
      "target": "example.com"
    },
    {
      "name": "TLS 证书",
      "type": "tls",
      "target": "example.com:443",
      "min_days": 14
    },
    {
      "name": "备份文件新鲜度",
      "type": "file",
      "path": "/var/backups/app/latest.sql",
      "max_age": "26h"
    }
  ]
})";

namespace {

int runConfigValidate(const std::vector<std::string>& args, cli::Output& out, cli::Output& err) {
  cli::FlagSet flags("config validate", err);
  // A help request is not a successful validation: both end with status 2.
  // Words left after the options are ignored.
  monitor_cli::MonitorCommandStart start = monitor_cli::startMonitorCommand(flags, args, "", kExitUsage);
  // With no config, start-up has already written help, an option error or a load error; its status
  // is returned unchanged.
  if (!start.config) return start.status;
  const monitor::monitorConfig& config = *start.config;
  return writeResultLine(out, err,
                         "配置有效：" + std::to_string(config.Checks.size()) + " 个检查项，间隔 " +
                             config.Interval.String());
}

}  // namespace

int runConfigCommand(const std::vector<std::string>& args, cli::Input& /*in*/, cli::Output& out,
                     cli::Output& err) {
  // Only "example" with nothing after it prints the sample; "example more" falls through to the
  // usage line.
  if (args.size() == 1 && args[0] == "example") {
    return writeResultLine(out, err, std::string(kSampleMonitorConfig));
  }
  if (!args.empty() && args[0] == "validate") {
    // The word "validate" is dropped, so option parsing sees only what follows it.
    return runConfigValidate(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
  }
  err << "用法：pemblet config example | pemblet config validate --config FILE\n";
  return kExitUsage;
}

}  // namespace pemblet
