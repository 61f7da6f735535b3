// What the units of the HTTP client share, whatever carries its hops: the
// request of each hop and its route, and the steps that the exchange
// (http_exchange.cc) takes from the other units: redirect policy
// (http_redirect.cc), route planning (http_route.cc) and the names of
// replies (http_reply.cc). A hop itself goes through a Transport
// (transport.h). Private to net.
#pragma once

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

// One request of the chain: the first, or one that a redirect made.
struct HopPlan {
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
Error NextHop(HopPlan& hop, int status, const std::string& location, const Request& req,
              const URL& original, bool* body_dropped);

}  // namespace base::http::internal
