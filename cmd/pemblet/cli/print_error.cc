#include "cli/print_error.h"

#include <cstdlib>

#include "base/text.h"
#include "quilla/errors.h"

namespace pemblet {

void printError(cli::Output& os, const base::Error& err) {
  os << err.Text();
  if (const auto* api = err.Find<quilla::APIError>(); api && !api->RequestID.empty()) {
    os << "（request_id=" << api->RequestID << "）";
  }
  os << "\n";
}

std::string envOr(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  std::string_view trimmed = v ? base::TrimSpace(v) : std::string_view();
  return std::string(trimmed.empty() ? fallback : trimmed);
}

}  // namespace pemblet
