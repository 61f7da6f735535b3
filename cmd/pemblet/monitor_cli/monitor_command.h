// The start that the monitoring commands (check, watch, config validate)
// share: the -config option, the options parsed, words left after them
// refused, and the monitor configuration loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "cli/flags.h"
#include "cli/streams.h"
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

// The descriptors that a cycle of `checks` checks may hold at once: one per
// check, and some for the program's own files, pipes and wake-ups.
std::uint64_t descriptorsForChecks(std::size_t checks);

// Writes one line to `err` when `limit`, the open-file limit (none where
// the system has none), is below what a cycle of `checks` checks needs:
// checks beyond it fail for want of a socket. The program raised its soft
// limit to the hard one at start, so this is the hard limit.
void warnIfTooFewDescriptors(std::size_t checks, std::optional<std::uint64_t> limit,
                             cli::Output& err);
// This process's open-file limit, or none where the system has none.
std::optional<std::uint64_t> openFileLimit();

}  // namespace pemblet::monitor_cli
