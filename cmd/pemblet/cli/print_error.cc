#include "cli/print_error.h"

#include "base/text.h"
#include "quilla_bridge.h"

namespace pemblet {

void printError(cli::Output& os, const base::Error& err) {
  // The text may carry what a server chose (an error reply's code and
  // message, a plain-text body, a certificate's subject in a TLS failure),
  // so control characters and invalid bytes are shown escaped.
  os << base::TerminalSafe(err.Text());
  if (const auto* api = quilla::bridge::FindAPIError(err); api && !api->RequestID.empty()) {
    os << "（request_id=" << base::TerminalSafe(api->RequestID) << "）";
  }
  os << "\n";
}

}  // namespace pemblet
