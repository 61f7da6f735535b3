// A ticker: ticks at start + period, start + 2 * period, ... on the steady
// time of a clock, for a loop that does work between ticks.
//
// At most one tick is ever pending: when the work outlasts one or more
// periods, the next Wait returns at once for the first missed tick, the
// ticks missed after it are dropped, and the following tick comes at the
// next point of the original rhythm. So work done between waits never
// overlaps and never has to catch up. Ticks saturate at the end of the
// clock's range: a period of centuries gives one tick that never comes.
//
// A Ticker holds no thread or descriptor; it is not safe for concurrent use.
#pragma once

#include "base/context.h"
#include "base/duration.h"
#include "base/time_source.h"

namespace base {

class Ticker {
 public:
  // Starts the rhythm now. The period must be positive (a smaller one acts
  // as the smallest step of the clock). The clock must outlive the ticker.
  explicit Ticker(Duration period, const Clock& clock = Clock::Real())
      : Ticker(period, clock.SteadyNow(), clock) {}
  Ticker(Duration period, TimePoint start, const Clock& clock = Clock::Real());

  // Blocks until the next tick or the end of ctx. Returns null for a tick
  // (which is then taken), else the context's error (and no tick is taken).
  Error Wait(const Context& ctx);

  // The tick that Wait takes next: a pending (missed) one, or the next one
  // still to come.
  TimePoint Next() const { return next_; }

 private:
  const Clock& clock_;
  SteadyClock::duration period_;
  TimePoint next_;  // the earliest tick not yet taken or dropped
};

}  // namespace base
