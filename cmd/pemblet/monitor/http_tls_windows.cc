// Windows: WinHTTP keeps its TLS context to itself and hands the hook the
// server's verified certificate instead (net/winhttp_certificate.h).
#include "monitor/http_tls.h"

#include "net/winhttp_certificate.h"

namespace pemblet::monitor {
namespace {

// Refuses a server certificate that names its host only in the Common
// Name, as a host-name mismatch, in the words of the other systems.
void refuseWithoutSubjectAltName(void* tls_context) {
  auto* server = static_cast<base::http::ServerCertificate*>(tls_context);
  if (!base::http::NamesAHostInSubjectAltName(server->certificate)) {
    server->refusal = "SSL certificate problem: hostname mismatch";
  }
}

}  // namespace

std::function<void(void* tls_context)> refuseCommonNameOnly() {
  return &refuseWithoutSubjectAltName;
}

}  // namespace pemblet::monitor
