// The program's entry: subcommand dispatch, the top-level help and the exit
// status convention.
#pragma once

#include "cli/streams.h"
#include <string>
#include <vector>

namespace pemblet {

// Exit statuses shared by every subcommand.
inline constexpr int kExitOK = 0;       // success, or help asked for
inline constexpr int kExitFailed = 1;   // the operation ran and failed
inline constexpr int kExitUsage = 2;    // usage, set-up or configuration error

// Runs the subcommand named by args[0] with the rest of the arguments and
// returns the exit status. Only send reads `in`.
int run(const std::vector<std::string>& args, cli::Input& in, cli::Output& out,
        cli::Output& err);

// Writes the top-level help text and a line break.
void printUsage(cli::Output& os);

}  // namespace pemblet
