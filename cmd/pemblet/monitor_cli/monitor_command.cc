#include "monitor_cli/monitor_command.h"

namespace pemblet::monitor_cli {

MonitorCommandStart startMonitorCommand(cli::FlagSet& flags, const std::vector<std::string>& args,
                                        std::string_view positional_error, int help_status) {
  std::string path;
  flags.String("config", &path, "pemblet-agent.json", "监控配置文件");
  switch (flags.Parse(args)) {
    case cli::FlagSet::Outcome::kHelp: return {std::nullopt, help_status};
    case cli::FlagSet::Outcome::kError: return {std::nullopt, kExitUsage};
    case cli::FlagSet::Outcome::kOk: break;
  }
  if (!flags.Args().empty() && !positional_error.empty()) {
    flags.output() << positional_error << "\n";
    return {std::nullopt, kExitUsage};
  }
  // The error's plain text: no request-id suffix here.
  base::Result<monitor::monitorConfig> config = monitor::loadMonitorConfig(path);
  if (!config.ok()) {
    flags.output() << config.error().Text() << "\n";
    return {std::nullopt, kExitUsage};
  }
  return {std::move(config.value()), kExitOK};
}

}  // namespace pemblet::monitor_cli
