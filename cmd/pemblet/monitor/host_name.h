// The machine's name as the operating system reports it.
#pragma once

#include <string>

namespace pemblet::monitor {

// The host name, read anew on every call; empty when it cannot be read.
std::string hostName();

}  // namespace pemblet::monitor
