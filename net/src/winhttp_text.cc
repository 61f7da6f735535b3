#include "winhttp_text.h"

#include <winhttp.h>

namespace base::http::internal {

std::string WinHttpFailureText(DWORD code, const FailureContext& c) {
  const std::string after = " after " + std::to_string(c.elapsed_ms);
  DWORD flags = c.secure_flags;
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      // WinHTTP does not say why; a refused port is by far the most common.
      return "Failed to connect to " + c.host + " port " + c.port + after +
             " ms: Couldn't connect to server (connection refused)";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return (c.via_proxy ? "Could not resolve proxy: " : "Could not resolve host: ") + c.host;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return "Operation timed out" + after + " milliseconds with " + std::to_string(c.received) +
             " bytes received";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return c.head_seen ? "transfer closed with outstanding read data remaining"
                         : "Empty reply from server";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "Weird server reply";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "Operation cancelled";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "Unsupported protocol";
    case ERROR_WINHTTP_INVALID_URL:
      return "URL rejected: Malformed input to a URL function";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Out of memory";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "SSL connect error: the server asks for a client certificate";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      flags |= WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
      break;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      flags |= WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
      break;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      flags |= WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
      break;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      flags |= WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED;
      break;
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      flags |= WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT;
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      break;
    default:
      return "WinHTTP error " + std::to_string(code);
  }
  // A refused certificate, in the order OpenSSL finds the faults: the chain
  // first, then the dates, then the name.
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
    return "SSL certificate problem: unable to get local issuer certificate";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) {
    return "SSL certificate problem: certificate revoked";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
    return "SSL certificate problem: certificate has expired";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) {
    return "SSL certificate problem: invalid certificate";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
    return "SSL: no alternative certificate subject name matches target host name '" +
           c.target_host + "'";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) {
    return "SSL certificate problem: unable to get certificate revocation status";
  }
  // Wine's WinHTTP reports every refused certificate this way, without the
  // reason.
  return "SSL connect error: the TLS handshake failed or the server's certificate was refused "
         "(untrusted, expired or for another name)";
}

std::vector<std::pair<std::string, std::string>> ParseRawHeaders(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  bool first = true;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  while (!raw.empty()) {
    size_t eol = raw.find('\n');
    std::string_view line = raw.substr(0, eol);
    raw = eol == std::string_view::npos ? std::string_view() : raw.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {  // the status line
      first = false;
      continue;
    }
    if (line.empty()) continue;
    if ((line.front() == ' ' || line.front() == '\t') && !out.empty()) {
      // A folded line continues the field before it.
      std::string& value = out.back().second;
      if (!value.empty()) value += ' ';
      value += trim(line);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  return out;
}

}  // namespace base::http::internal
