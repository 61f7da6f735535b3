// Writing a command's result.
#pragma once

#include <string>

#include "cli/streams.h"

namespace pemblet {

// Writes a command's result as one line of output and flushes it. If that
// fails, says so ("输出结果失败：…") on err and returns the failure status.
int writeResultLine(cli::Output& out, cli::Output& err, std::string line);

}  // namespace pemblet
