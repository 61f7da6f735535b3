// What the context tests look at inside the unit.
#pragma once

#include <cstddef>

namespace base {

// How many deadlines the shared timer holds (contexts with a deadline of
// their own that have not ended yet).
size_t PendingDeadlines();

}  // namespace base
