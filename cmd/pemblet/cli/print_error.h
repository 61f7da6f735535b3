#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/streams.h"

namespace pemblet {

// Writes one error for a person to read: its full text and a line break,
// with "（request_id=…）" before the line break when the first service error
// found inside it (depth first) carries a request id. Both are shown through
// base::TerminalSafe, since servers choose parts of them.
void printError(cli::Output& os, const base::Error& err);

// Writes a command's result as one line of output and flushes it. If that
// fails, says so ("输出结果失败：…") on err and returns the failure status.
int writeResultLine(cli::Output& out, cli::Output& err, std::string line);

// The named environment variable with white space trimmed from both ends,
// or `fallback` when that is empty.
std::string envOr(const char* name, std::string_view fallback);

}  // namespace pemblet
