#include "cli/print_error.h"

#include <cstdlib>

#include "base/text.h"
#include "cli/dispatch.h"
#include "quilla/errors.h"

namespace pemblet {

void printError(cli::Output& os, const base::Error& err) {
  // The text may carry what a server chose (an error reply's code and
  // message, a plain-text body, a certificate's subject in a TLS failure),
  // so control characters and invalid bytes are shown escaped.
  os << base::TerminalSafe(err.Text());
  if (const auto* api = err.Find<quilla::APIError>(); api && !api->RequestID.empty()) {
    os << "（request_id=" << base::TerminalSafe(api->RequestID) << "）";
  }
  os << "\n";
}

int writeResultLine(cli::Output& out, cli::Output& err, std::string line) {
  line += '\n';
  out << line;
  if (!out.Flush()) {
    err << "输出结果失败：" << out.error().Text() << "\n";
    return kExitFailed;
  }
  return kExitOK;
}

std::string envOr(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  std::string_view trimmed = v ? base::TrimSpace(v) : std::string_view();
  return std::string(trimmed.empty() ? fallback : trimmed);
}

}  // namespace pemblet
