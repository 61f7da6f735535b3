// What Request::tls_setup is handed on Windows. WinHTTP keeps its TLS
// context to itself, so instead of one to tighten before the handshake, the
// hook gets the server's certificate of each https hop once the system has
// verified it (chain, dates and name) and before the reply is read, and may
// refuse it. Windows only.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace base::http {

// The server's certificate for a hook to judge. Not safe across threads:
// the hook runs on the thread that drives the request.
struct ServerCertificate {
  // The leaf; valid for the hook's call only.
  const CERT_CONTEXT* certificate = nullptr;
  // Set by a hook that refuses the certificate: the request then fails
  // with this text, as with a refusal of the TLS library on other systems
  // ("SSL certificate problem: hostname mismatch").
  std::string refusal;
};

// Whether `certificate` names a host in a subjectAltName (a DNS name or an
// IP address). Without one, Windows, as libcurl, would match the host
// against the legacy Common Name, which current TLS clients no longer do.
bool NamesAHostInSubjectAltName(const CERT_CONTEXT* certificate);

}  // namespace base::http
