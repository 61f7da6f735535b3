// The watch command: the monitoring agent. It loads the monitor
// configuration once, announces its start to the recipients, and then runs
// every check once per interval until SIGINT or SIGTERM, telling the
// recipients when a check starts failing, keeps failing or recovers.
#pragma once

#include <string>
#include <vector>

#include "cli/streams.h"

namespace pemblet {

// `pemblet watch [-config path] [-dry-run]`. Returns 2 for every error at
// start, 0 after a stop by signal or when help was asked for; never 1.
int runWatchCommand(const std::vector<std::string>& args, cli::Input& in, cli::Output& out,
                    cli::Output& err);

}  // namespace pemblet
