// The check command: every configured check once, the results printed, an
// exit status that tells whether all were healthy, and with -notify one
// summary of the failures sent to the configured recipients.
#pragma once

#include <string>
#include <vector>

#include "cli/streams.h"
#include "monitor/check_result.h"

namespace pemblet {

int runCheckCommand(const std::vector<std::string>& args, cli::Input& in, cli::Output& out,
                    cli::Output& err);

// One line per result, in list order:
//   "[正常] http     首页：HTTP 200 (12ms)"
// the type padded with spaces to 8 characters, a full-width colon between
// name and detail. The detail may carry text that a checked server or the
// file system chose, so controls and invalid bytes in it are shown escaped.
// Also used by watch.
void printCheckResults(cli::Output& out, const std::vector<monitor::checkResult>& results);

}  // namespace pemblet
