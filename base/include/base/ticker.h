// A ticker: ticks at start + period, start + 2 * period, ... on the steady
// clock, for a loop that does work between ticks.
//
// At most one tick is ever pending: when the work outlasts one or more
// periods, the next Wait returns at once for the first missed tick, the
// ticks missed after it are dropped, and the following tick comes at the
// next point of the original rhythm. So work done between waits never
// overlaps and never has to catch up.
//
// A Ticker holds no thread or descriptor; it is not safe for concurrent use.
#pragma once

#include "base/context.h"
#include "base/duration.h"

namespace base {

class Ticker {
 public:
  // Starts the rhythm now. The period must be positive.
  explicit Ticker(Duration period) : Ticker(period, SteadyClock::now()) {}
  Ticker(Duration period, TimePoint start);

  // Blocks until the next tick or the end of ctx. Returns null for a tick
  // (which is then taken), else the context's error (and no tick is taken).
  Error Wait(const Context& ctx);

  // The tick that Wait takes next: a pending (missed) one, or the next one
  // still to come.
  TimePoint Next() const { return next_; }

 private:

  SteadyClock::duration period_;
  TimePoint next_;  // the earliest tick not yet taken or dropped
};

}  // namespace base
