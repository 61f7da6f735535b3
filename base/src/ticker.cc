#include "base/ticker.h"

namespace base {

Ticker::Ticker(Duration period, TimePoint start)
    : period_(std::chrono::duration_cast<SteadyClock::duration>(period)), next_(start + period_) {
  if (period_ <= SteadyClock::duration::zero()) period_ = SteadyClock::duration(1);
  if (next_ <= start) next_ = start + period_;
}

Error Ticker::Wait(const Context& ctx) {
  if (Error e = ctx.WaitUntil(next_)) return e;
  // The tick at next_ is taken however late the caller came; the ones that
  // passed after it are dropped: the next tick is the first point of the
  // rhythm after now.
  const TimePoint now = SteadyClock::now();
  const auto missed = (now - next_) / period_;  // whole periods beyond next_
  next_ += (missed + 1) * period_;
  return Error();
}

}  // namespace base
