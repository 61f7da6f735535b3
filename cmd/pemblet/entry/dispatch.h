// The program's entry: subcommand dispatch and the top-level help.
#pragma once

#include <string>
#include <vector>

#include "cli/streams.h"

namespace pemblet {

// Runs the subcommand named by args[0] with the rest of the arguments and
// returns the exit status (cli/exit_status.h).
int run(const std::vector<std::string>& args, cli::Input& in, cli::Output& out,
        cli::Output& err);

// Writes the top-level help text and a line break.
void printUsage(cli::Output& os);

}  // namespace pemblet
