// What the HTTP probe adds to the HTTP client's TLS, one file per system:
// OpenSSL's hook on POSIX systems (http_tls_posix.cc), nothing on Windows
// (http_tls_windows.cc). A plain function, safe from any thread.
#pragma once

#include <functional>

namespace pemblet::monitor {

// The hook for Request::tls_setup that makes a server certificate naming
// its host only in the legacy Common Name (no DNS name or IP address in a
// subjectAltName) fail as a host-name mismatch, as current TLS clients
// have it; empty where the TLS stack is not reachable through the client.
std::function<void(void* tls_context)> refuseCommonNameOnly();

}  // namespace pemblet::monitor
