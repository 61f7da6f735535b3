/*
 * Reads settings from the process environment, trimming white space from both ends with
 * base::TrimSpace, so an unset variable and one that trims to nothing are treated alike.
 */
#include "cli/env.h"

#include <cstdlib>

#include "base/text.h"

namespace pemblet {

std::string envOr(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  std::string_view trimmed = v ? base::TrimSpace(v) : std::string_view();
  return std::string(trimmed.empty() ? fallback : trimmed);
}

base::Result<std::string> apiKeyFromEnv() {
  const char* v = std::getenv("PEMBLET_API_KEY");
  const std::string_view key = v ? base::TrimSpace(v) : std::string_view();
  // A key of only blanks, such as "   ", gets this same error.
  if (key.empty()) return base::Error::New("缺少 PEMBLET_API_KEY 环境变量");
  return std::string(key);
}

}  // namespace pemblet
