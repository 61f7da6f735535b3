// What the units of the HTTP client share: the state one hop's transfer
// records, the request of each hop, its route and its libcurl handle, and
// the steps that the transfer loop (http_transfer.cc) takes from the other
// units: reply parsing (http_reply.cc), redirect policy (http_redirect.cc),
// route planning (http_route.cc) and a hop's libcurl options (http_easy.cc).
// Private to net.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/text.h"
#include "net/http.h"
#include "net/url.h"

namespace base::http::internal {

constexpr int kMaxRedirects = 10;

// Whether s is a non-empty token: a method or a header field name.
bool IsToken(std::string_view s);

// What the callbacks record while one hop's transfer runs.
struct Transfer {
  // This hop's reply head.
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // A status line is taken only where a reply begins: first on the hop, or
  // after an interim (1xx) reply. Elsewhere "HTTP/..." is just a bad line.
  bool expect_status = true;
  bool headers_done = false;
  bool redirect = false;  // a redirect that will be followed: skip its body
  size_t skipped = 0;

  // The final reply's body.
  std::string* body = nullptr;
  const std::function<Error(std::string_view)>* sink = nullptr;
  const std::function<bool(int)>* accept = nullptr;
  bool body_refused = false;  // accept said no at the final head
  size_t cap = 0;  // body_limit + 1, saturated
  size_t delivered = 0;
  bool too_large = false;
  Error sink_error;

  char errbuf[CURL_ERROR_SIZE] = {};

  // Whether libcurl may start its own name lookup for this hop: only for an
  // IPv6 literal, which it turns into an address without a resolver.
  bool allow_lookup = false;

  void StartHop() {
    status = 0;
    headers.clear();
    expect_status = true;
    headers_done = false;
    redirect = false;
    skipped = 0;
    errbuf[0] = '\0';
  }

  bool FinalHeadersDone() const { return headers_done && !redirect; }

  const std::string* FirstHeader(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (EqualFoldAscii(n, name)) return &v;
    }
    return nullptr;
  }
};

// libcurl's header and body callbacks; `user` is the hop's Transfer.
size_t OnHeader(char* data, size_t size, size_t n, void* user);
size_t OnBody(char* data, size_t size, size_t n, void* user);

// One easy handle, the lists it points to, and the multi handle it is in.
class Easy {
 public:
  Easy() = default;
  ~Easy() {
    Remove();
    if (easy_) curl_easy_cleanup(easy_);
    if (headers_) curl_slist_free_all(headers_);
    if (resolve_) curl_slist_free_all(resolve_);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  bool Init() {
    easy_ = curl_easy_init();
    return easy_ != nullptr;
  }
  CURL* get() const { return easy_; }

  // Replaces the header list that the easy handle points to.
  void SetHeaders(curl_slist* list) {
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, list);
    if (headers_) curl_slist_free_all(headers_);
    headers_ = list;
  }

  // Replaces the name-to-address list that the easy handle points to.
  void SetResolve(curl_slist* list) {
    curl_easy_setopt(easy_, CURLOPT_RESOLVE, list);
    if (resolve_) curl_slist_free_all(resolve_);
    resolve_ = list;
  }

  CURLMcode Add(CURLM* multi) {
    const CURLMcode mc = curl_multi_add_handle(multi, easy_);
    if (mc == CURLM_OK) multi_ = multi;
    return mc;
  }
  void Remove() {
    if (multi_) curl_multi_remove_handle(multi_, easy_);
    multi_ = nullptr;
  }

 private:
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* resolve_ = nullptr;
};

// One request of the chain: the first, or one that a redirect made.
struct Hop {
  std::string method;
  URL url;
  std::string wire_url;
  bool send_body = false;
  std::vector<Header> headers;
};

// How one hop connects: through which proxy, and to which addresses for each
// name that libcurl will connect to.
struct Route {
  std::string proxy;                 // empty: a direct connection
  std::vector<std::string> resolve;  // "host:port:addr,addr" for libcurl
  bool allow_lookup = false;         // an IPv6 literal is among the hosts
};

// Decides the proxy for a hop and looks up, under *ctx, every name that the
// connection needs: the target's, or the proxy's (and the target's too for a
// SOCKS proxy that leaves the lookup to the client). Without ctx nothing is
// looked up, and a route that needs a lookup comes back empty.
Result<std::optional<Route>> PlanRoute(const Context* ctx, const std::string& wire_url);

// Sets every option for one hop on a freshly reset easy handle. Returns an
// error text if the header list cannot be built. Without `keep_connection`
// the connection is closed when the hop's transfer ends.
std::string Configure(Easy& h, Transfer& t, const Hop& hop, const Route& route,
                      const Request& req, bool keep_connection);

// The URL as it goes to libcurl: no fragment, and bytes that may not appear
// in a request target (spaces, controls, non-ASCII...) percent-encoded.
std::string WireURL(const URL& u);

// Whether a reply with this status is a redirect (when it has a Location).
bool IsRedirectStatus(int status);

// Turns `hop`, answered with a redirect `status` to `location`, into the
// request that follows it: its target resolved against the hop's URL, its
// method and body as the status says, and the caller's headers less the
// sensitive ones when the target leaves the `original` origin and less
// those that describe a body once a redirect dropped it (*body_dropped,
// kept across the chain). An error (a Location that cannot be followed)
// leaves the hop as it was.
Error NextHop(Hop& hop, int status, const std::string& location, const Request& req,
              const URL& original, bool* body_dropped);

}  // namespace base::http::internal
