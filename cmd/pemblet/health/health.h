#pragma once

#include "cli/streams.h"
#include <string>
#include <vector>

namespace pemblet {

// pemblet health: asks the service whether it is up and prints its status.
int runHealth(const std::vector<std::string>& args, cli::Output& out, cli::Output& err);

}  // namespace pemblet
