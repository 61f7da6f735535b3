#include "base/time_source.h"

namespace base {
namespace {

class RealClock final : public Clock {
 public:
  TimePoint SteadyNow() const override { return SteadyClock::now(); }
  WallTime WallNow() const override { return WallClock::now(); }
  Error WaitUntil(const Context& ctx, TimePoint until) const override {
    return ctx.WaitUntil(until);
  }
};

}  // namespace

const Clock& Clock::Real() {
  static const RealClock clock;
  return clock;
}

TimePoint SaturatingAdd(TimePoint t, Duration d) {
  using D = TimePoint::duration;
  // The steady clock counts in nanoseconds or coarser: the cast itself
  // cannot overflow.
  const D step = std::chrono::duration_cast<D>(d);
  D::rep sum = 0;
  if (__builtin_add_overflow(t.time_since_epoch().count(), step.count(), &sum)) {
    return step.count() > 0 ? TimePoint::max() : TimePoint::min();
  }
  return TimePoint(D(sum));
}

}  // namespace base
