// The check command: every configured check once, the results printed, an
// exit status that tells whether all were healthy, and with -notify one
// summary of the failures sent to the configured recipients.
#pragma once

#include <string>
#include <vector>

#include "cli/streams.h"

namespace pemblet {

int runCheckCommand(const std::vector<std::string>& args, cli::Input& in, cli::Output& out,
                    cli::Output& err);

}  // namespace pemblet
