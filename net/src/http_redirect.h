// The redirect policy's steps, shared by every transport: a hop of the
// request chain, the text of its URL on the wire, and the hop that a
// redirect leads to. Private to net. Plain functions: safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "net/http.h"
#include "net/url.h"

namespace base::http::internal {

// One request of the chain: the first, or one that a redirect made.
struct HopPlan {
  std::string method;
  URL url;
  std::string wire_url;
  bool send_body = false;
  std::vector<Header> headers;
};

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
