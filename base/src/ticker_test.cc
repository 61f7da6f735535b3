#include "base/ticker.h"

#include <gtest/gtest.h>

#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

// The ticks keep the rhythm set at the start: each taken tick moves the next
// one by whole periods from the start, never to "now + period".
TEST(Ticker, TicksStayOnTheRhythmOfTheStart) {
  const TimePoint start = SteadyClock::now();
  Ticker t(10 * kMillisecond, start);
  EXPECT_EQ(t.Next(), start + 10ms);
  ASSERT_FALSE(t.Wait(Context::Background()));
  const auto offset = (t.Next() - start) % 10ms;
  EXPECT_EQ(offset, SteadyClock::duration::zero());
  EXPECT_GT(t.Next(), start + 10ms);
}

// Work that outlasts several periods finds exactly one tick pending; the
// ones missed meanwhile are dropped, and the next lies in the future.
TEST(Ticker, MissedTicksAreDroppedNotQueued) {
  const TimePoint start = SteadyClock::now() - 55ms;  // five periods passed
  Ticker t(10 * kMillisecond, start);
  EXPECT_EQ(t.Next(), start + 10ms);  // the first missed tick is pending
  ASSERT_FALSE(t.Wait(Context::Background()));
  const TimePoint after = SteadyClock::now();
  EXPECT_GT(t.Next(), start + 50ms);  // the missed ones are gone
  EXPECT_LE(t.Next(), after + 10ms);  // and the rhythm goes on
  EXPECT_EQ((t.Next() - start) % 10ms, SteadyClock::duration::zero());
}

TEST(Ticker, EndOfContextEndsTheWaitWithoutTakingATick) {
  Ticker t(1 * kHour);
  const TimePoint next = t.Next();
  CancelableContext cc = WithCancel(Context::Background());
  std::thread canceller([&cc] { cc.cancel(); });
  EXPECT_TRUE(t.Wait(cc.ctx).Is(Canceled()));
  canceller.join();
  EXPECT_EQ(t.Next(), next);
}

TEST(Ticker, NonPositivePeriodStillMovesForward) {
  const TimePoint start = SteadyClock::now();
  Ticker t(Duration::zero(), start);
  EXPECT_GT(t.Next(), start);
  ASSERT_FALSE(t.Wait(Context::Background()));
  EXPECT_GT(t.Next(), start);
}

}  // namespace
}  // namespace base
