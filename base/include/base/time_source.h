// The clock that timed work reads and waits on: the steady time whose
// differences no change of the wall clock disturbs, the wall time that
// people are shown, and a wait until a steady time. Code that waits between
// rounds of work (the ticker, the watch loop) takes a Clock, so that tests
// can hand in one they move themselves; everything else gets Clock::Real().
//
// Implementations are safe to use from any thread.
#pragma once

#include "base/clock.h"
#include "base/context.h"

namespace base {

class Clock {
 public:
  virtual ~Clock() = default;

  virtual TimePoint SteadyNow() const = 0;
  virtual WallTime WallNow() const = 0;
  // Blocks until the steady time reads `until` or ctx ends, whichever is
  // first. Returns null if `until` came first, else the context's error.
  virtual Error WaitUntil(const Context& ctx, TimePoint until) const = 0;

  // The system's clocks; waits are ctx.WaitUntil.
  static const Clock& Real();
};

// t + d, clamped to the range of TimePoint instead of overflowing: a
// deadline a near-endless duration away is the end of time, not a time in
// the past.
TimePoint SaturatingAdd(TimePoint t, Duration d);

// a - b, clamped to [-kMaxDuration, kMaxDuration] instead of overflowing
// (so that the result can always be negated): two readings far apart, or
// one taken back from outside, give the longest duration, not a wrapped one.
Duration SaturatingSub(TimePoint a, TimePoint b);
Duration SaturatingSub(WallTime a, WallTime b);

}  // namespace base
