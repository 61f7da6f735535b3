// The health command.
#pragma once

#include <string>
#include <vector>

#include "cli/streams.h"

namespace pemblet {

// pemblet health: asks the service whether it is up and prints its status.
// Reads nothing from `in`.
int runHealth(const std::vector<std::string>& args, cli::Input& in, cli::Output& out,
              cli::Output& err);

}  // namespace pemblet
