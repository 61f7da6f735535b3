// The alert state of one check: turns its stream of results into the few
// moments worth telling people (failure, reminder, recovery).
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/time_source.h"
#include "monitor/check_result.h"
#include "monitor/monitor_config.h"

namespace pemblet::monitor {

// One reading of the clocks: the wall time that messages show, and the
// steady time whose differences no change of the wall clock disturbs.
struct MonitorTime {
  base::WallTime wall{};
  base::TimePoint steady{};

  static MonitorTime Now(const base::Clock& clock = base::Clock::Real()) {
    return {clock.WallNow(), clock.SteadyNow()};
  }
  // this - earlier, on the steady clock; saturating, as a reading taken
  // back from a saved state may lie far away.
  base::Duration Since(const MonitorTime& earlier) const {
    return base::SaturatingSub(steady, earlier.steady);
  }
  friend bool operator==(const MonitorTime&, const MonitorTime&) = default;
};

// n + 1, or n at the largest value: a count that has run for ages (or was
// read from a crafted file) stays at the top instead of wrapping around.
constexpr int64_t countOneMore(int64_t n) {
  return n < std::numeric_limits<int64_t>::max() ? n + 1 : n;
}

// What update gives: one of the three values below, or empty for none.
using monitorTransition = std::string;
inline constexpr std::string_view kTransitionFailure = "failure";
inline constexpr std::string_view kTransitionReminder = "reminder";
inline constexpr std::string_view kTransitionRecovery = "recovery";

// The alert state of one check; all zero when new. A plain value, not safe
// for concurrent use: one task feeds it one result at a time.
struct checkState {
  bool Failing = false;            // a failure was announced, no recovery since
  int64_t ConsecutiveFailure = 0;  // unhealthy results in a row (saturating)
  int64_t ConsecutiveSuccess = 0;  // healthy results in a row while failing (saturating)
  MonitorTime FailedAt;            // when the latest failure was announced
  MonitorTime LastAlertAt;         // when the latest failure or reminder was

  // Feeds one result in, at time `now`, and gives the transition it makes
  // (possibly empty). Reads only result.Healthy and the configuration's
  // thresholds and repeat interval; a threshold of 0 or less acts like 1,
  // a repeat interval of 0 or less means no reminders.
  monitorTransition update(const MonitorTime& now, const checkResult& result,
                           const monitorConfig& config);

  friend bool operator==(const checkState&, const checkState&) = default;
};

}  // namespace pemblet::monitor
