// A hop's route: the proxy it goes through and the addresses of the names
// it connects to. Private to net. PlanRoute is safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace base::http::internal {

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

}  // namespace base::http::internal
