// The text lines of check results, as check prints them once and watch
// every cycle.
#pragma once

#include <vector>

#include "cli/streams.h"
#include "monitor/check_result.h"

namespace pemblet::monitor_cli {

// One line per result, in list order:
//   "[正常] http     首页：HTTP 200 (12ms)"
// the type padded with spaces to 8 characters, a full-width colon between
// name and detail. The name comes from the configuration and the detail
// may carry text that a checked server or the file system chose, so
// controls (line feeds included) and invalid bytes in either are shown
// escaped: each result stays one line and cannot drive the terminal.
void printCheckResults(cli::Output& out, const std::vector<monitor::checkResult>& results);

}  // namespace pemblet::monitor_cli
