// Settings taken from the environment.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace pemblet {

// The named environment variable with white space trimmed from both ends,
// or `fallback` when that is empty.
std::string envOr(const char* name, std::string_view fallback);

// The service's API key: PEMBLET_API_KEY with white space trimmed from both
// ends, or the error "缺少 PEMBLET_API_KEY 环境变量" when that is empty. The
// error never holds the key.
base::Result<std::string> apiKeyFromEnv();

}  // namespace pemblet
