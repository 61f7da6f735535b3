// Blocking calls: results and errors passed through, a waiter that leaves a
// call that hangs, later callers joining it, the limit, and the errors of
// an ended context.
#include "base/blocking_call.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/context.h"
#include "testkit/wait.h"

namespace base {
namespace {

// A call that blocks until the test opens the gate, and counts its runs.
class Gate {
 public:
  std::function<Result<int>()> Call(int value) {
    return [this, value]() -> Result<int> {
      ++runs_;
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return open_; });
      return value;
    };
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  int runs() const { return runs_; }

 private:
  std::atomic<int> runs_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Keys of their own: a call that has just ended may still be joined for a
// moment under its key, and give its result again.
TEST(BlockingCalls, GiveTheCallsResultOrError) {
  BlockingCalls<int> calls;
  Result<int> value = calls.Run(Context::Background(), "a", "op", [] { return Result<int>(7); });
  ASSERT_TRUE(value.ok()) << value.error().Text();
  EXPECT_EQ(*value, 7);
  Result<int> failed =
      calls.Run(Context::Background(), "b", "op", [] { return Result<int>(Error::New("boom")); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "boom");
  EXPECT_TRUE(testkit::WaitUntil([&] { return calls.InFlight() == 0; }));
}

// A waiter whose context ends leaves the call running; a later caller of
// the same key joins it and gets its result; once it has ended, the key
// starts a new call.
TEST(BlockingCalls, ALeftCallIsJoinedThenDone) {
  BlockingCalls<int> calls;
  Gate gate;
  {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 20 * kMillisecond);
    Result<int> left = calls.Run(ctx, "k", "op", gate.Call(1));
    ASSERT_FALSE(left.ok());
    EXPECT_TRUE(left.error().Is(DeadlineExceeded()));
    EXPECT_EQ(left.error().Text(), "context deadline exceeded");  // as the context gives it
  }
  EXPECT_EQ(calls.InFlight(), 1u);

  Result<int> joined = Error::New("not run");
  pid_t joiner_id = 0;
  std::atomic<bool> started{false};
  std::thread joiner([&] {
    joiner_id = testkit::ThisThreadId();
    started = true;
    joined = calls.Run(Context::Background(), "k", "op", gate.Call(2));
  });
  ASSERT_TRUE(testkit::WaitUntil([&] { return started.load(); }));
  ASSERT_TRUE(testkit::WaitUntilAsleep(joiner_id));
  EXPECT_EQ(calls.InFlight(), 1u);
  gate.Open();
  joiner.join();
  ASSERT_TRUE(joined.ok()) << joined.error().Text();
  EXPECT_EQ(*joined, 1);
  EXPECT_EQ(gate.runs(), 1);

  ASSERT_TRUE(testkit::WaitUntil([&] { return calls.InFlight() == 0; }));
  Result<int> again = calls.Run(Context::Background(), "k", "op", gate.Call(3));
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ(*again, 3);
  EXPECT_EQ(gate.runs(), 2);
}

// At the limit a new key is refused while a running one can still be
// joined; with name_context_end the context's error follows the request's
// name, and an ended context starts nothing.
TEST(BlockingCalls, LimitAndNamedContextErrors) {
  BlockingCallOptions options;
  options.limit = 1;
  options.busy_reason = "busy";
  options.name_context_end = true;
  BlockingCalls<int> calls(options);
  Gate gate;
  Result<int> first = Error::New("not run");
  std::thread waiter([&] { first = calls.Run(Context::Background(), "a", "ask a", gate.Call(1)); });
  ASSERT_TRUE(testkit::WaitUntil([&] { return gate.runs() == 1; }));

  Result<int> refused = calls.Run(Context::Background(), "b", "ask b", gate.Call(2));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(), "ask b: busy");

  {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 10 * kMillisecond);
    Result<int> left = calls.Run(ctx, "a", "ask a", gate.Call(3));
    ASSERT_FALSE(left.ok());
    EXPECT_TRUE(left.error().Is(DeadlineExceeded()));
    EXPECT_EQ(left.error().Text(), "ask a: context deadline exceeded");
  }
  {
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();
    Result<int> ended = calls.Run(ctx, "c", "ask c", gate.Call(4));
    ASSERT_FALSE(ended.ok());
    EXPECT_TRUE(ended.error().Is(Canceled()));
    EXPECT_EQ(ended.error().Text(), "ask c: context canceled");
  }
  EXPECT_EQ(gate.runs(), 1);
  EXPECT_EQ(calls.InFlight(), 1u);

  gate.Open();
  waiter.join();
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(*first, 1);
}

}  // namespace
}  // namespace base
