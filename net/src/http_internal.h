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
#include "http_redirect.h"
#include "http_route.h"

namespace base::http::internal {

constexpr int kMaxRedirects = 10;

// Whether s is a non-empty token: a method or a header field name.
bool IsToken(std::string_view s);


}  // namespace base::http::internal
