// Errors written for a person to read.
#pragma once

#include "base/error.h"
#include "cli/streams.h"

namespace pemblet {

// Writes one error for a person to read: its full text and a line break,
// with "（request_id=…）" before the line break when the first service error
// found inside it (depth first) carries a request id. Both are shown through
// base::TerminalSafe, since servers choose parts of them.
void printError(cli::Output& os, const base::Error& err);

}  // namespace pemblet
