#include "base/ticker.h"

namespace base {

Ticker::Ticker(Duration period, TimePoint start, const Clock& clock)
    : clock_(clock), period_(std::chrono::duration_cast<SteadyClock::duration>(period)) {
  if (period_ <= SteadyClock::duration::zero()) period_ = SteadyClock::duration(1);
  next_ = SaturatingAdd(start, period_);
}

Error Ticker::Wait(const Context& ctx) {
  if (Error e = clock_.WaitUntil(ctx, next_)) return e;
  // The tick at next_ is taken however late the caller came; the ones that
  // passed after it are dropped: the next tick is the first point of the
  // rhythm after now. Whole periods up to now cannot overflow; the one
  // after them may, and then saturates.
  const TimePoint now = clock_.SteadyNow();
  if (now > next_) next_ += ((now - next_) / period_) * period_;
  next_ = SaturatingAdd(next_, period_);
  return Error();
}

}  // namespace base
