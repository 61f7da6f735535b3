// WinHTTP's reports in the words the exchange passes on: a failure code as
// the text libcurl gives for the same failure (the same tests read both),
// and the raw head of a reply as its header fields. Private to the WinHTTP
// transport; plain functions, safe across threads.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::http::internal {

// What a failure text names besides the code.
struct FailureContext {
  std::string host, port;  // where the hop connects: the proxy, when there is one
  bool via_proxy = false;
  std::string target_host;  // the URL's host, which a certificate must name
  bool head_seen = false;
  std::uint64_t received = 0;  // body bytes so far
  DWORD secure_flags = 0;      // WINHTTP_CALLBACK_STATUS_FLAG_* of a TLS failure
  long long elapsed_ms = 0;    // since the hop started
};

// The text of WinHTTP's (or the system's) error `code` for a hop.
std::string WinHttpFailureText(DWORD code, const FailureContext& context);

// The header fields of a raw head (WINHTTP_QUERY_RAW_HEADERS_CRLF), in
// order, without the status line; folded lines joined to their field.
std::vector<std::pair<std::string, std::string>> ParseRawHeaders(std::string_view raw);

}  // namespace base::http::internal
