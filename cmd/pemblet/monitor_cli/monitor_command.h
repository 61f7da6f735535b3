// The start that the monitoring commands (check, watch, config validate)
// share: the -config option, the options parsed, words left after them
// refused, and the monitor configuration loaded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "cli/flags.h"
#include "monitor/monitor_config.h"

namespace pemblet::monitor_cli {

// The loaded configuration, or the status that the command ends with at once.
struct MonitorCommandStart {
  std::optional<monitor::monitorConfig> config;
  int status = kExitOK;  // when there is no configuration
};

// Defines -config (default "pemblet-agent.json") on `flags`, whose other
// options are defined already, parses `args` and loads the configuration
// from that path. Ends early with
//   `help_status` for a help request (the usage text written);
//   kExitUsage for an option error (the parser's message and the usage);
//   kExitUsage for words left after the options: `positional_error` and a
//     line break on the error stream (when it is empty, such words are
//     ignored instead);
//   kExitUsage for a configuration that cannot be loaded or is invalid: the
//     error's text and a line break on the error stream.
MonitorCommandStart startMonitorCommand(cli::FlagSet& flags, const std::vector<std::string>& args,
                                        std::string_view positional_error,
                                        int help_status = kExitOK);

}  // namespace pemblet::monitor_cli
