#include "cli/env.h"

#include <cstdlib>

#include "base/text.h"

namespace pemblet {

std::string envOr(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  std::string_view trimmed = v ? base::TrimSpace(v) : std::string_view();
  return std::string(trimmed.empty() ? fallback : trimmed);
}

}  // namespace pemblet
