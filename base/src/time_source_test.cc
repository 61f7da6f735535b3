#include "base/time_source.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/ticker.h"
#include "testkit/fake_clock.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(SaturatingAdd, ClampsAtTheEndsOfTheClock) {
  const TimePoint t(1000h);
  const struct {
    TimePoint start;
    Duration d;
    TimePoint want;
  } cases[] = {
      {t, 5 * kSecond, t + 5s},
      {t, -5 * kSecond, t - 5s},
      {t, Duration::zero(), t},
      {t, kMaxDuration, TimePoint::max()},
      {t, Duration::min(), TimePoint(Duration::min() + 1000h)},
      {TimePoint(-1000h), Duration::min(), TimePoint::min()},
      {TimePoint::max(), 1 * kNanosecond, TimePoint::max()},
      {TimePoint::max() - 1ns, 1 * kNanosecond, TimePoint::max()},
      {TimePoint::min(), -1 * kNanosecond, TimePoint::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SaturatingAdd(c.start, c.d), c.want) << c.d.count();
  }
}

TEST(SaturatingSub, ClampsToTheLongestDurationEitherWay) {
  const TimePoint t(1000h);
  EXPECT_EQ(SaturatingSub(t + 5s, t), 5 * kSecond);
  EXPECT_EQ(SaturatingSub(t, t + 5s), -5 * kSecond);
  EXPECT_EQ(SaturatingSub(TimePoint::max(), TimePoint::min()), kMaxDuration);
  EXPECT_EQ(SaturatingSub(TimePoint::min(), TimePoint::max()), -kMaxDuration);
  EXPECT_EQ(SaturatingSub(TimePoint::min(), TimePoint(1ns)), -kMaxDuration);
  EXPECT_EQ(SaturatingSub(WallTime::max(), WallTime::min()), kMaxDuration);
  const WallTime w(std::chrono::seconds(1797494400));
  EXPECT_EQ(SaturatingSub(w, w - 90s), 90 * kSecond);
}

TEST(RealClock, ReadsTheSystemClocks) {
  const TimePoint before = SteadyClock::now();
  const TimePoint now = Clock::Real().SteadyNow();
  EXPECT_GE(now, before);
  EXPECT_LE(now, SteadyClock::now());
  EXPECT_FALSE(Clock::Real().WaitUntil(Context::Background(), now));
}

// On a clock the test moves: a tick comes when the clock reaches it, missed
// ticks are dropped, and the rhythm of the start goes on.
TEST(Ticker, FollowsTheClockItIsGiven) {
  testkit::FakeClock clock;
  const TimePoint start = clock.SteadyNow();
  Ticker t(30 * kSecond, clock);
  EXPECT_EQ(t.Next(), start + 30s);
  std::thread waiter([&t] { EXPECT_FALSE(t.Wait(Context::Background())); });
  ASSERT_TRUE(clock.WaitForWaits(1));
  clock.Advance(30 * kSecond);
  waiter.join();
  EXPECT_EQ(t.Next(), start + 60s);
  clock.Advance(95 * kSecond);  // a long round of work: three ticks passed
  EXPECT_FALSE(t.Wait(Context::Background()));
  EXPECT_EQ(t.Next(), start + 150s);
}

// A period near the largest duration: one tick at the end of time, which
// never comes; the wait ends with its context, and nothing overflows.
TEST(Ticker, AHugePeriodSaturates) {
  testkit::FakeClock clock;
  for (const Duration period : {kMaxDuration, kMaxDuration - 7 * kMinute}) {
    Ticker t(period, clock);
    EXPECT_EQ(t.Next(), TimePoint::max());
    clock.Advance(kHour);
    CancelableContext cc = WithCancel(Context::Background());
    std::thread canceller([&clock, &cc, n = clock.Waits() + 1] {
      EXPECT_TRUE(clock.WaitForWaits(n));
      cc.cancel();
    });
    EXPECT_TRUE(t.Wait(cc.ctx).Is(Canceled()));
    canceller.join();
    EXPECT_EQ(t.Next(), TimePoint::max());
  }
}

}  // namespace
}  // namespace base
