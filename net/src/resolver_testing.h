// What the resolver tests look at inside the unit.
#pragma once

#include <cstddef>

namespace base {

// The number of lookups whose threads are still running, abandoned ones
// included.
size_t LookupsInFlight();

}  // namespace base
