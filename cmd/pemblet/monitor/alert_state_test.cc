#include "monitor/alert_state.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pemblet::monitor {
namespace {

using base::kHour;
using base::kNanosecond;
using base::kSecond;

monitorConfig Config(int64_t failure, int64_t recovery, base::Duration repeat) {
  monitorConfig c;
  c.FailureThreshold = failure;
  c.RecoveryThreshold = recovery;
  c.RepeatInterval.value = repeat;
  return c;
}

// A time `offset` after a fixed origin, on both clocks.
MonitorTime At(base::Duration offset) {
  const MonitorTime origin{base::WallTime(std::chrono::seconds(1'800'000'000)),
                           base::TimePoint(std::chrono::hours(1000))};
  return {origin.wall + std::chrono::duration_cast<base::WallClock::duration>(offset),
          origin.steady + offset};
}

checkResult Result(char c) {
  checkResult r;
  r.Healthy = c == '+';
  return r;
}

// Feeds results ('+' healthy, '-' unhealthy), one per second starting at
// At(1s), and gives the transitions, "." for none.
std::vector<std::string> Feed(checkState& s, const monitorConfig& config, std::string_view results,
                              base::Duration step = kSecond) {
  std::vector<std::string> out;
  base::Duration t = step;
  for (char c : results) {
    const monitorTransition tr = s.update(At(t), Result(c), config);
    out.push_back(tr.empty() ? "." : tr);
    t += step;
  }
  return out;
}

using V = std::vector<std::string>;

TEST(CheckStateTest, SequencesGiveTheTableTransitions) {
  struct Case {
    const char* name;
    monitorConfig config;
    std::string results;
    V want;
  };
  const Case cases[] = {
      {"threshold 1", Config(1, 1, 6 * kHour), "-", {"failure"}},
      {"threshold 3, interrupted", Config(3, 1, 6 * kHour), "--+---",
       {".", ".", ".", ".", ".", "failure"}},
      {"recovery 2, interrupted", Config(1, 2, 6 * kHour), "-+-++",
       {"failure", ".", ".", ".", "recovery"}},
      {"defaults", Config(2, 1, 6 * kHour), "+--+--+",
       {".", ".", "failure", "recovery", ".", "failure", "recovery"}},
      {"thresholds of 0 act like 1", Config(0, 0, 6 * kHour), "-+", {"failure", "recovery"}},
      {"negative thresholds act like 1", Config(-5, -5, 6 * kHour), "-+", {"failure", "recovery"}},
      {"reminder every 2s from the last alert", Config(1, 1, 2 * kSecond), "------",
       {"failure", ".", "reminder", ".", "reminder", "."}},
      {"no reminders with a zero repeat", Config(1, 1, base::Duration(0)), "-----",
       {"failure", ".", ".", ".", "."}},
      {"no reminders with a negative repeat", Config(1, 1, -kSecond), "-----",
       {"failure", ".", ".", ".", "."}},
      {"healthy while quiet never fires", Config(1, 1, kSecond), "++++", {".", ".", ".", "."}},
  };
  for (const Case& c : cases) {
    checkState s;
    EXPECT_EQ(Feed(s, c.config, c.results), c.want) << c.name;
  }
}

TEST(CheckStateTest, FieldsFollowEachRow) {
  const monitorConfig config = Config(2, 2, 6 * kHour);
  checkState s;
  s.update(At(kSecond), Result('-'), config);
  EXPECT_EQ(s, (checkState{false, 1, 0, {}, {}}));
  s.update(At(2 * kSecond), Result('+'), config);  // quiet, healthy: both 0
  EXPECT_EQ(s, (checkState{false, 0, 0, {}, {}}));
  s.update(At(3 * kSecond), Result('-'), config);
  EXPECT_EQ(s.update(At(4 * kSecond), Result('-'), config), "failure");
  EXPECT_EQ(s, (checkState{true, 2, 0, At(4 * kSecond), At(4 * kSecond)}));
  s.update(At(5 * kSecond), Result('-'), config);  // CF keeps counting
  EXPECT_EQ(s, (checkState{true, 3, 0, At(4 * kSecond), At(4 * kSecond)}));
  s.update(At(6 * kSecond), Result('+'), config);
  EXPECT_EQ(s, (checkState{true, 0, 1, At(4 * kSecond), At(4 * kSecond)}));
  s.update(At(7 * kSecond), Result('-'), config);  // CS back to 0, no new failure
  EXPECT_EQ(s, (checkState{true, 1, 0, At(4 * kSecond), At(4 * kSecond)}));
  s.update(At(8 * kSecond), Result('+'), config);
  EXPECT_EQ(s.update(At(9 * kSecond), Result('+'), config), "recovery");
  // The times stay after a recovery.
  EXPECT_EQ(s, (checkState{false, 0, 0, At(4 * kSecond), At(4 * kSecond)}));
  // The next failure needs the full threshold again.
  EXPECT_EQ(s.update(At(10 * kSecond), Result('-'), config), "");
  EXPECT_EQ(s.update(At(11 * kSecond), Result('-'), config), "failure");
  EXPECT_EQ(s.FailedAt, At(11 * kSecond));
}

TEST(CheckStateTest, ReminderDueExactlyAtTheRepeatInterval) {
  const monitorConfig config = Config(1, 1, 6 * kHour);
  checkState s;
  ASSERT_EQ(s.update(At(base::Duration(0)), Result('-'), config), "failure");
  EXPECT_EQ(s.update(At(6 * kHour - kNanosecond), Result('-'), config), "");
  EXPECT_EQ(s.LastAlertAt, At(base::Duration(0)));
  EXPECT_EQ(s.update(At(6 * kHour), Result('-'), config), "reminder");
  EXPECT_EQ(s.LastAlertAt, At(6 * kHour));
  EXPECT_EQ(s.FailedAt, At(base::Duration(0)));
  // The next one is timed from the reminder, not from the failure.
  EXPECT_EQ(s.update(At(12 * kHour - kNanosecond), Result('-'), config), "");
  EXPECT_EQ(s.update(At(12 * kHour), Result('-'), config), "reminder");
}

TEST(CheckStateTest, ElapsedTimeIsTakenFromTheSteadyClock) {
  const monitorConfig config = Config(1, 1, kHour);
  checkState s;
  ASSERT_EQ(s.update(At(base::Duration(0)), Result('-'), config), "failure");
  // The wall clock jumps a day ahead; the steady clock moves one second.
  MonitorTime later = At(kSecond);
  later.wall += std::chrono::hours(24);
  EXPECT_EQ(s.update(later, Result('-'), config), "");
}

// A repeat interval near the largest duration, and readings at the ends of
// the steady clock (as a state taken back from far away may hold): the
// elapsed time saturates instead of wrapping, so the reminder comes only
// when that much time has truly passed.
TEST(CheckStateTest, HugeRepeatIntervalsAndFarReadingsDoNotWrap) {
  const monitorConfig config = Config(1, 1, base::kMaxDuration);
  checkState s;
  ASSERT_EQ(s.update(At(base::Duration::zero()), Result('-'), config), "failure");
  EXPECT_EQ(s.update(At(1000 * kHour), Result('-'), config), "");
  s.LastAlertAt.steady = base::TimePoint::min();
  const MonitorTime end{base::WallTime{}, base::TimePoint::max()};
  EXPECT_EQ(s.update(end, Result('-'), config), "reminder");
  s.LastAlertAt.steady = base::TimePoint::max();
  EXPECT_EQ(s.update({base::WallTime{}, base::TimePoint::min()}, Result('-'), config), "");
  EXPECT_EQ(end.Since(MonitorTime{base::WallTime{}, base::TimePoint::min()}), base::kMaxDuration);
}

// Counters at the largest value stay there instead of wrapping; the
// thresholds still hold for them.
TEST(CheckStateTest, CountersSaturate) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const monitorConfig config = Config(2, 3, base::kHour);
  checkState s;
  s.ConsecutiveFailure = kMax;
  EXPECT_EQ(s.update(At(base::Duration::zero()), Result('-'), config), "failure");
  EXPECT_EQ(s.ConsecutiveFailure, kMax);
  s.ConsecutiveSuccess = kMax;
  EXPECT_EQ(s.update(At(base::kSecond), Result('+'), config), "recovery");
  EXPECT_EQ(s.ConsecutiveSuccess, 0);
  EXPECT_EQ(countOneMore(kMax - 1), kMax);
  EXPECT_EQ(countOneMore(kMax), kMax);
}

}  // namespace
}  // namespace pemblet::monitor
