#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "context_testing.h"
#include "testkit/wait.h"

namespace base {
namespace {

using namespace std::chrono_literals;

// How long a test waits for something that must happen before calling it a
// failure; reached only when the code under test is broken.
constexpr auto kGuard = 60s;

// The context's end, waited for with the guard as the only bound: null if
// it never came.
Error EndOf(const Context& ctx) { return ctx.WaitFor(kGuard); }

// A one-way flag that threads wait for.
class Flag {
 public:
  void Set() {
    // Notified under the lock: a waiter may destroy the flag once it sees it set.
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool IsSet() {
    std::lock_guard lock(mu_);
    return set_;
  }
  // True once set; false only if the guard ran out.
  bool Wait() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kGuard, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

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
  std::promise<pid_t> tid;
  auto waiter = std::async(std::launch::async, [c = ctx, &tid] {
    tid.set_value(testkit::ThisThreadId());
    return c.WaitFor(1h);
  });
  // Cancelled once the waiter sleeps in its wait.
  EXPECT_TRUE(testkit::WaitUntilAsleep(tid.get_future().get()));
  cancel();
  // A waiter that was not woken would keep this test running for an hour.
  ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(waiter.get().Is(Canceled()));
}

TEST(Context, ParentCancelWakesChildWaiter) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  std::promise<pid_t> tid;
  auto waiter = std::async(std::launch::async, [c = child, &tid] {
    tid.set_value(testkit::ThisThreadId());
    return c.Wait();
  });
  EXPECT_TRUE(testkit::WaitUntilAsleep(tid.get_future().get()));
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

TEST(Context, UnregisterTellsWhetherTheCallbackWasStopped) {
  CancelableContext made = WithCancel(Context::Background());
  std::atomic<int> ran{0};
  CancelRegistration stopped = made.ctx.OnCancel([&] { ++ran; });
  CancelRegistration kept = made.ctx.OnCancel([&] { ++ran; });
  EXPECT_TRUE(stopped.Unregister());
  EXPECT_FALSE(stopped.Unregister());  // nothing left to stop
  made.cancel();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(kept.Unregister());  // it has run
}

// The callback of a registration being unregistered on another thread is
// still running: the unregistering thread comes back only after it, and may
// then free what the callback uses.
TEST(Context, UnregisterWaitsForTheRunningCallback) {
  CancelableContext made = WithCancel(Context::Background());
  auto used = std::make_unique<std::atomic<int>>(0);
  Flag started, gate, unregistering;
  CancelRegistration reg = made.ctx.OnCancel([&started, &gate, u = used.get()] {
    started.Set();
    gate.Wait();  // held in the middle of its run
    u->store(1);  // freed memory if Unregister did not wait
  });
  std::thread canceller([&made] { made.cancel(); });
  ASSERT_TRUE(started.Wait());

  std::atomic<bool> returned{false};
  std::thread unregisterer([&] {
    unregistering.Set();
    EXPECT_FALSE(reg.Unregister());
    returned = true;
    used.reset();
  });
  ASSERT_TRUE(unregistering.Wait());
  EXPECT_FALSE(returned.load());  // the callback cannot have finished
  gate.Set();
  unregisterer.join();
  canceller.join();
  EXPECT_TRUE(returned.load());
}

// A callback may drop its own registration, on whatever thread ends the
// context: the cancelling one or the deadline timer's.
TEST(Context, CallbackMayDropItsOwnRegistration) {
  const std::thread::id test_thread = std::this_thread::get_id();
  for (const bool by_deadline : {false, true}) {
    SCOPED_TRACE(by_deadline ? "deadline" : "cancel");
    CancelableContext made = by_deadline ? WithTimeout(Context::Background(), 20 * kMillisecond)
                                         : WithCancel(Context::Background());
    std::optional<CancelRegistration> first, second;
    Flag stored, done;
    std::atomic<bool> ran_early{false}, first_stopped{true};
    // On the timer's thread a callback waits until its registration is
    // stored. Run at once by OnCancel (a machine so slow that the deadline
    // passed first), it has no registration to drop.
    auto settle = [&] {
      if (std::this_thread::get_id() != test_thread) return stored.Wait();
      if (stored.IsSet()) return true;
      ran_early = true;
      return false;
    };
    first = made.ctx.OnCancel([&] {
      if (settle()) first_stopped = first->Unregister();
    });
    second = made.ctx.OnCancel([&] {
      if (settle()) second.reset();
      done.Set();
    });
    stored.Set();
    if (!by_deadline) made.cancel();
    ASSERT_TRUE(done.Wait());
    if (ran_early) continue;
    EXPECT_FALSE(first_stopped);
  }
}

// Registrations come and go on several threads while the context ends (by
// cancel or by deadline); each frees what its callback uses as soon as it
// is unregistered.
TEST(Context, UnregisterRacingTheEndIsSafe) {
  for (int round = 0; round < 20; ++round) {
    const bool by_deadline = round % 2 == 1;
    CancelableContext made = by_deadline ? WithTimeout(Context::Background(), kMillisecond)
                                         : WithCancel(Context::Background());
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<Flag>> started;
    for (int i = 0; i < 3; ++i) {
      Flag* flag = started.emplace_back(std::make_unique<Flag>()).get();
      threads.emplace_back([c = made.ctx, flag] {
        flag->Set();
        // Until the end has surely come and gone.
        for (int after_end = 0; after_end < 10;) {
          if (c.Err()) ++after_end;
          auto counter = std::make_unique<std::atomic<int>>(0);
          CancelRegistration reg = c.OnCancel([n = counter.get()] { n->fetch_add(1); });
          reg.Unregister();
          EXPECT_LE(counter->load(), 1);
        }
      });
    }
    for (auto& flag : started) ASSERT_TRUE(flag->Wait());
    if (!by_deadline) made.cancel();
    for (auto& t : threads) t.join();
  }
}

// Children made on one thread while another ends the parent: every child
// ends, however the two interleave.
TEST(Context, ChildMadeWhileParentEndsEndsToo) {
  constexpr int kChildren = 2000;
  for (int round = 0; round < 8; ++round) {
    const bool by_deadline = round % 2 == 1;
    CancelableContext parent = by_deadline ? WithTimeout(Context::Background(), kMillisecond)
                                           : WithCancel(Context::Background());
    std::vector<CancelableContext> children;
    children.reserve(kChildren);
    Flag halfway;
    std::thread maker([&children, &halfway, p = parent.ctx] {
      for (int i = 0; i < kChildren; ++i) {
        if (i == kChildren / 2) halfway.Set();
        children.push_back(i % 2 == 0 ? WithCancel(p) : WithTimeout(p, kHour));
      }
    });
    EXPECT_TRUE(halfway.Wait());
    if (!by_deadline) parent.cancel();  // while the other half is being made
    maker.join();
    const Error want = by_deadline ? DeadlineExceeded() : Canceled();
    for (const CancelableContext& child : children) ASSERT_TRUE(EndOf(child.ctx).Is(want));
  }
}

// A deadline ends the context as a cancel does, with nobody asking: the
// callbacks run (a wait of one's own wakes by them) and the children end.
TEST(ContextDeadline, EndsLikeACancel) {
  CancelableContext made = WithTimeout(Context::Background(), 20 * kMillisecond);
  CancelableContext child = WithCancel(made.ctx);
  Flag own_wait_woken, child_callback;
  std::atomic<int> runs{0};
  Error seen;
  CancelRegistration reg = made.ctx.OnCancel([&] {
    seen = made.ctx.Err();
    ++runs;
    own_wait_woken.Set();
  });
  CancelRegistration child_reg = child.ctx.OnCancel([&] { child_callback.Set(); });
  ASSERT_TRUE(own_wait_woken.Wait());
  ASSERT_TRUE(child_callback.Wait());
  EXPECT_TRUE(seen.Is(DeadlineExceeded()));
  EXPECT_EQ(seen.Text(), "context deadline exceeded");
  EXPECT_TRUE(made.ctx.Err().Is(DeadlineExceeded()));
  EXPECT_TRUE(child.ctx.Err().Is(DeadlineExceeded()));
  made.cancel();
  EXPECT_EQ(runs.load(), 1);
}

// Whoever sees the deadline first, a waiter or a later cancel, the context
// ends once, through the same end: callbacks and children included.
TEST(ContextDeadline, EndsOnceWhoeverNoticesFirst) {
  for (int round = 0; round < 10; ++round) {
    CancelableContext made = WithTimeout(Context::Background(), kMillisecond);
    CancelableContext child = WithCancel(made.ctx);
    std::atomic<int> runs{0};
    Flag ran;
    CancelRegistration reg = made.ctx.OnCancel([&] {
      ++runs;
      ran.Set();
    });
    EXPECT_TRUE(EndOf(made.ctx).Is(DeadlineExceeded()));
    made.cancel();
    ASSERT_TRUE(ran.Wait());
    EXPECT_EQ(runs.load(), 1);
    // Registered first, the child's end came before the callback above.
    EXPECT_TRUE(child.ctx.Err().Is(DeadlineExceeded()));
  }
}

// Work that waits until the deadline itself sees the deadline's error,
// however late the timer thread comes to record it.
TEST(ContextDeadline, AWaitToTheDeadlineSeesIt) {
  const TimePoint deadline = SteadyClock::now() + 5 * kMillisecond;
  CancelableContext made = WithDeadline(Context::Background(), deadline);
  CancelableContext child = WithCancel(made.ctx);
  EXPECT_TRUE(child.ctx.WaitUntil(deadline).Is(DeadlineExceeded()));
  EXPECT_TRUE(made.ctx.Err().Is(DeadlineExceeded()));
}

TEST(ContextDeadline, CancelBeforeTheDeadlineStaysCanceled) {
  const auto start = std::chrono::steady_clock::now();
  CancelableContext made = WithTimeout(Context::Background(), 50 * kMillisecond);
  made.cancel();
  if (std::chrono::steady_clock::now() - start >= 50ms) {
    GTEST_SKIP() << "the deadline passed before the cancel (a loaded machine)";
  }
  EXPECT_TRUE(made.ctx.Err().Is(Canceled()));
  // The deadline passing afterwards changes nothing.
  std::this_thread::sleep_until(start + 60ms);
  EXPECT_TRUE(made.ctx.Err().Is(Canceled()));
  CancelableContext later = WithTimeout(made.ctx, kHour);
  EXPECT_TRUE(later.ctx.Err().Is(Canceled()));
}

// A deadline earlier than every other one held wakes the timer from its
// longer wait.
TEST(ContextDeadline, AnEarlierDeadlineComesFirst) {
  CancelableContext late = WithTimeout(Context::Background(), kHour);
  CancelableContext soon = WithTimeout(Context::Background(), 10 * kMillisecond);
  EXPECT_TRUE(EndOf(soon.ctx).Is(DeadlineExceeded()));
  EXPECT_FALSE(late.ctx.Err());
}

// The shared timer holds a context only while it may still need ending:
// inherited deadlines add nothing, and every way of ending takes the entry
// out, so that cycle after cycle leaves nothing behind.
TEST(ContextDeadline, TimerHoldsOnlyLiveDeadlinesOfTheirOwn) {
  const size_t before = PendingDeadlines();
  {
    CancelableContext parent = WithTimeout(Context::Background(), kHour);
    EXPECT_EQ(PendingDeadlines(), before + 1);
    CancelableContext later_child = WithTimeout(parent.ctx, 2 * kHour);
    CancelableContext plain_child = WithCancel(parent.ctx);
    EXPECT_EQ(PendingDeadlines(), before + 1);
    CancelableContext earlier_child = WithTimeout(parent.ctx, 30 * kMinute);
    EXPECT_EQ(PendingDeadlines(), before + 2);
    parent.cancel();  // ends the earlier child too
    EXPECT_EQ(PendingDeadlines(), before);
  }
  for (int cycle = 0; cycle < 20; ++cycle) {
    // As many contexts at once as a large round of checks makes, a few of
    // them ending at their deadlines, the rest early.
    std::vector<CancelableContext> round;
    for (int i = 0; i < 1000; ++i) {
      const Duration timeout = i % 100 == 0 ? (i / 100 + 1) * kMillisecond : kHour;
      round.push_back(WithTimeout(Context::Background(), timeout));
    }
    for (int i = 0; i < 1000; i += 100) {
      EXPECT_TRUE(EndOf(round[i].ctx).Is(DeadlineExceeded()));
    }
    EXPECT_FALSE(round[1].ctx.Err());
  }
  EXPECT_EQ(PendingDeadlines(), before);
}

}  // namespace
}  // namespace base
