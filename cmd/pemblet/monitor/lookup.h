// Host-name lookup through the system resolver, bounded by a context.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace pemblet::monitor {

// The addresses of host as text ("127.0.0.1", "::1"), IPv4 and IPv6, in the
// resolver's order, each once. An address literal gives itself. Ends early
// with the context's error or, at `deadline`, with "i/o timeout".
base::Result<std::vector<std::string>> lookupHost(const base::Context& ctx, const std::string& host,
                                                  std::optional<base::TimePoint> deadline);

}  // namespace pemblet::monitor
