/*
 * Supplies the real clock and overflow-safe time arithmetic: sums clamp to the clock's ends, and
 * differences clamp to plus or minus kMaxDuration, instead of wrapping.
 */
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

template <class TP>
Duration Difference(TP a, TP b) {
  using D = typename TP::duration;
  typename D::rep diff = 0;
  // The counts are subtracted in the clock's own unit first; if that overflows, the order of a and
  // b picks the sign, so max minus min gives kMaxDuration.
  if (__builtin_sub_overflow(a.time_since_epoch().count(), b.time_since_epoch().count(), &diff)) {
    return a > b ? kMaxDuration : -kMaxDuration;
  }
  // In nanoseconds; a coarser clock's difference may not fit them.
  const auto exact = std::chrono::duration<long double, std::nano>(D(diff));
  // The bounds are checked in long double, so the cast below only ever sees a value that fits.
  if (exact.count() >= static_cast<long double>(kMaxDuration.count())) return kMaxDuration;
  if (exact.count() <= -static_cast<long double>(kMaxDuration.count())) return -kMaxDuration;
  return std::chrono::duration_cast<Duration>(D(diff));
}

}  // namespace

Duration SaturatingSub(TimePoint a, TimePoint b) { return Difference(a, b); }
Duration SaturatingSub(WallTime a, WallTime b) { return Difference(a, b); }

const Clock& Clock::Real() {
  // Built once on first use and shared by every caller until the program ends.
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
    // Only a step past an end can overflow, so its sign picks the end: max minus 1ns plus 2ns
    // clamps to max.
    return step.count() > 0 ? TimePoint::max() : TimePoint::min();
  }
  return TimePoint(D(sum));
}

}  // namespace base
