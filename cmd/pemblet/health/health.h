#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace pemblet {

// pemblet health: asks the service whether it is up and prints its status.
int runHealth(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace pemblet
