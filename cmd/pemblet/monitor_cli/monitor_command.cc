/*
 * Gives the check, watch and config validate commands their shared start: startMonitorCommand adds
 * -config to flags the caller has already defined, parses the arguments, optionally refuses
 * leftover words, and loads the configuration. Each early exit comes back as a status rather than
 * a configuration. The other three functions compare the open-file limit with what one cycle of
 * checks needs, so a command can warn before sockets run out.
 */
#include "monitor_cli/monitor_command.h"

#include "port/port.h"

namespace pemblet::monitor_cli {

MonitorCommandStart startMonitorCommand(cli::FlagSet& flags, const std::vector<std::string>& args,
                                        std::string_view positional_error, int help_status) {
  std::string path;
  flags.String("config", &path, "pemblet-agent.json", "监控配置文件");
  // A help request ends with the caller's help_status, so each command chooses its own; a parse
  // error always ends with kExitUsage.
  switch (flags.Parse(args)) {
    case cli::FlagSet::Outcome::kHelp: return {std::nullopt, help_status};
    case cli::FlagSet::Outcome::kError: return {std::nullopt, kExitUsage};
    case cli::FlagSet::Outcome::kOk: break;
  }
  // An empty positional_error means the command accepts extra words and ignores them.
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

// There is one descriptor per check plus 64 spare for the program itself: 1000 checks need 1064.
std::uint64_t descriptorsForChecks(std::size_t checks) { return checks + 64; }

void warnIfTooFewDescriptors(std::size_t checks, std::optional<std::uint64_t> limit,
                             cli::Output& err) {
  const std::uint64_t need = descriptorsForChecks(checks);
  // With no limit there is nothing to warn about. A limit of 1024 with 1000 checks is below 1064,
  // so one line is written.
  if (!limit || *limit >= need) return;
  err << "打开文件数上限为 " << *limit << "，低于 " << checks << " 个检查项所需的 " << need
      << "，部分检查可能失败\n";
}

std::optional<std::uint64_t> openFileLimit() {
  std::uint64_t limit = 0;
  // When port::OpenFileLimit reports failure the result is empty, and warnIfTooFewDescriptors
  // reads that as no limit.
  if (!port::OpenFileLimit(&limit)) return std::nullopt;
  return limit;
}

}  // namespace pemblet::monitor_cli
