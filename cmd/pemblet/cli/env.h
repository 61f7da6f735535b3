// Settings taken from the environment.
#pragma once

#include <string>
#include <string_view>

namespace pemblet {

// The named environment variable with white space trimmed from both ends,
// or `fallback` when that is empty.
std::string envOr(const char* name, std::string_view fallback);

}  // namespace pemblet
