#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/streams.h"

namespace pemblet {

// A sample monitor configuration to start from: valid, eight checks, one of
// each type. Ends with the closing brace, without a line break.
extern const std::string_view kSampleMonitorConfig;

// pemblet config: "example" prints the sample; "validate [-config FILE]"
// loads a configuration as check and watch would and reports whether it can
// be used. Reads nothing from `in`.
int runConfigCommand(const std::vector<std::string>& args, cli::Input& in, cli::Output& out,
                     cli::Output& err);

}  // namespace pemblet
