// The TLS client under the TLS probe, one per system: OpenSSL on POSIX
// systems (probe_tls_posix.cc), Schannel on Windows (probe_tls_windows.cc).
// The probe (probe_tls.cc) opens the connection and judges the days left;
// the client makes the verified handshake and reads the server's
// certificate. Plain functions, safe to call from many threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "monitor/dial.h"

namespace pemblet::monitor {

// A TLS 1.2 or newer handshake over `conn` with the server `host`: the
// host is sent as the server's name unless it is an address, the chain is
// verified against the system's trusted roots and must name the host in
// its subjectAltName (the legacy Common Name is not looked at). Bounded by
// `deadline` (if any) and by the context. Returns the end of validity of
// the server's own certificate in seconds since 1970 UTC, or nothing when
// the server presented none. Errors read
// `tls: failed to verify certificate: <why>` (in OpenSSL's words:
// "certificate has expired", "hostname mismatch", ...),
// `tls handshake: <why>` (i/o timeout, the context's error, the peer's
// close, the TLS stack's reason) or name the step that failed.
base::Result<std::optional<int64_t>> verifiedHandshake(const base::Context& ctx, const Socket& conn,
                                                       const std::string& host,
                                                       std::optional<base::TimePoint> deadline);

// An address in its standard text form, without a zone: such a host is not
// sent as the server's name, and the certificate must hold it as an IP
// address.
bool isIPLiteral(const std::string& host);

}  // namespace pemblet::monitor
