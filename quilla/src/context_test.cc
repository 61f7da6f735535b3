/*
 * Tests the cancellation contexts built over base's. It checks that the background context never
 * ends, and that cancelling a parent ends its children with the shared Canceled error. It checks
 * that a passed deadline, or a zero or negative timeout, gives DeadlineExceeded. It also checks
 * that a CancelFunc cancels its context when it is destroyed or replaced by assignment.
 */
#include "quilla/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

namespace quilla {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  const Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err().ok());
  // Deadline returns an optional, and an empty one means there is no deadline.
  EXPECT_FALSE(bg.Deadline());
}

TEST(Context, CancelEndsTheContextAndItsChildren) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  // The one-hour timeout gives the child a deadline, yet the child stays live until its own
  // deadline or its parent ends.
  auto [child, cancelChild] = WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Deadline());
  EXPECT_FALSE(child.Done());
  // Cancelled from another thread: the error is there once the call returns.
  std::thread([&cancel = cancelParent] { cancel(); }).join();
  // Is compares with the shared Canceled handle, so a child ended through its parent reports the
  // same error as the parent.
  EXPECT_TRUE(parent.Err().Is(Canceled()));
  EXPECT_TRUE(child.Err().Is(Canceled()));
  EXPECT_EQ(child.Err().Text(), "context canceled");
  // A later cancel of the child changes nothing.
  cancelChild();
  EXPECT_EQ(child.Err().Text(), "context canceled");
}

TEST(Context, PassedDeadlineIsDeadlineExceeded) {
  const Context::Clock::time_point past = Context::Clock::now() - 1s;
  // Each case is built with a deadline that has already passed when it is created; a zero timeout
  // and a negative timeout both count as passed.
  const struct {
    const char* name;
    CancelableContext made;
  } cases[] = {
      {"deadline", WithDeadline(Context::Background(), past)},
      {"zero timeout", WithTimeout(Context::Background(), Duration::zero())},
      {"negative timeout", WithTimeout(Context::Background(), -1s)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.made.ctx.Err().Is(DeadlineExceeded())) << c.name;
    EXPECT_FALSE(c.made.ctx.Err().Is(Canceled())) << c.name;
    EXPECT_EQ(c.made.ctx.Err().Text(), "context deadline exceeded") << c.name;
  }
  // The earlier deadline of parent and child counts.
  auto [parent, cancelParent] = WithDeadline(Context::Background(), past);
  auto [child, cancelChild] = WithTimeout(parent, 1h);
  // The child asked for an hour but gets the parent's deadline, which is one second in the past,
  // so it has already ended.
  EXPECT_EQ(child.Deadline(), past);
  EXPECT_TRUE(child.Err().Is(DeadlineExceeded()));
}

TEST(Context, CancelFuncEndsItsContextWhenDestroyedOrReplaced) {
  Context kept = Context::Background();
  {
    CancelableContext c = WithCancel(Context::Background());
    // kept copies the context. Leaving the block destroys c together with its cancel function, and
    // that cancels the context kept still refers to.
    kept = c.ctx;
  }
  EXPECT_TRUE(kept.Err().Is(Canceled()));

  CancelableContext first = WithCancel(Context::Background());
  CancelableContext second = WithCancel(Context::Background());
  // The move-assignment destroys first's own cancel function, which ends first.ctx. second's
  // cancel function now lives in first.cancel, so calling it ends second.ctx.
  first.cancel = std::move(second.cancel);
  EXPECT_TRUE(first.ctx.Done());
  EXPECT_FALSE(second.ctx.Done());
  first.cancel();
  EXPECT_TRUE(second.ctx.Done());
}

}  // namespace
}  // namespace quilla
