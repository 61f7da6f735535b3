#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.WaitFor(1ms));
}

TEST(Context, CancelEndsWithCanceled) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  EXPECT_FALSE(ctx.Err());
  cancel();
  ASSERT_TRUE(ctx.Err());
  EXPECT_TRUE(ctx.Err().Is(Canceled()));
  EXPECT_EQ(ctx.Err().Text(), "context canceled");
  cancel();  // a second cancel changes nothing
  EXPECT_TRUE(ctx.Err().Is(Canceled()));
}

TEST(Context, DeadlineEndsWithDeadlineExceeded) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  Error waited = ctx.Wait();
  EXPECT_TRUE(waited.Is(DeadlineExceeded()));
  EXPECT_EQ(waited.Text(), "context deadline exceeded");
  cancel();  // the deadline came first and stays the reason
  EXPECT_TRUE(ctx.Err().Is(DeadlineExceeded()));
}

TEST(Context, NonPositiveTimeoutIsAlreadyExpired) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), Duration::zero());
  EXPECT_TRUE(ctx.Err().Is(DeadlineExceeded()));
  auto [huge, cancel2] = WithTimeout(Context::Background(), Duration::max());
  EXPECT_FALSE(huge.Err());
}

TEST(Context, ChildEndsWithParentAndInheritsEarlierDeadline) {
  auto [parent, cancel_parent] = WithTimeout(Context::Background(), 1h);
  auto [child, cancel_child] = WithDeadline(parent, SteadyClock::now() + 2h);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  cancel_parent();
  EXPECT_TRUE(child.Err().Is(Canceled()));
  EXPECT_TRUE(grandchild.Err().Is(Canceled()));
}

TEST(Context, CancellingChildLeavesParentAlive) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  {
    auto [child, cancel_child] = WithCancel(parent);
  }  // released on the way out
  EXPECT_FALSE(parent.Err());
}

TEST(Context, ChildOfEndedParentIsEndedAtOnce) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  cancel_parent();
  auto [child, cancel_child] = WithCancel(parent);
  EXPECT_TRUE(child.Err().Is(Canceled()));
}

TEST(Context, CancelWakesWaiterInAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto waiter = std::async(std::launch::async, [c = ctx] { return c.WaitFor(1h); });
  std::this_thread::sleep_for(20ms);
  cancel();
  // A waiter that was not woken would keep this test running for an hour.
  ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(waiter.get().Is(Canceled()));
}

TEST(Context, ParentCancelWakesChildWaiter) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto waiter = std::async(std::launch::async, [c = child] { return c.Wait(); });
  std::this_thread::sleep_for(20ms);
  cancel_parent();
  ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(waiter.get().Is(Canceled()));
}

TEST(Context, WaitForReturnsNullWhenTimerComesFirst) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  EXPECT_FALSE(ctx.WaitFor(5ms));
  EXPECT_FALSE(ctx.WaitFor(Duration::zero()));
  cancel();
  // A non-positive delay returns at once even after the end.
  EXPECT_FALSE(ctx.WaitFor(Duration::zero()));
  EXPECT_TRUE(ctx.WaitFor(1ms).Is(Canceled()));
}

TEST(Context, OnCancelRunsOnceAndCanBeReleased) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<int> ran{0}, released_ran{0};
  CancelRegistration keep = ctx.OnCancel([&] { ++ran; });
  {
    CancelRegistration gone = ctx.OnCancel([&] { ++released_ran; });
  }
  cancel();
  cancel();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(released_ran.load(), 0);
  // Registering after the end runs at once.
  CancelRegistration late = ctx.OnCancel([&] { ++ran; });
  EXPECT_EQ(ran.load(), 2);
}

TEST(Context, ConcurrentCancelAndWaitIsSafe) {
  for (int round = 0; round < 50; ++round) {
    auto [parent, cancel_parent] = WithCancel(Context::Background());
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([p = parent] {
        auto [child, cancel_child] = WithCancel(p);
        (void)child.Wait();
      });
    }
    cancel_parent();
    for (auto& t : threads) t.join();
  }
}

}  // namespace
}  // namespace base
