// What a subcommand is to the dispatcher.
#pragma once

#include <string>
#include <vector>

#include "cli/streams.h"

namespace pemblet::cli {

// Runs a subcommand with its arguments (those after its name) and the
// standard streams, and returns its exit status (cli/exit_status.h).
using Command = int (*)(const std::vector<std::string>& args, Input& in, Output& out,
                        Output& err);

}  // namespace pemblet::cli
