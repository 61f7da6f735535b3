#include "net/wakeup.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

// A pipe whose write end has no room left.
struct FullPipe {
  int fds[2] = {-1, -1};
  FullPipe() {
    EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    const std::string chunk(4096, 'x');
    while (write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
  }
  ~FullPipe() {
    close(fds[0]);
    close(fds[1]);
  }
};

// A wait for room that never comes ends with the context (a cancel from
// another thread, or its deadline), or at the caller's own deadline.
TEST(WaitReady, EndsWithTheContextOrTheDeadline) {
  FullPipe pipe;
  {
    CancelableContext c = WithCancel(Context::Background());
    ContextWakeup wakeup(c.ctx);
    std::thread canceller([&c] { c.cancel(); });
    EXPECT_TRUE(WaitReady(pipe.fds[1], port::Ready::kWrite, c.ctx, wakeup).error().Is(Canceled()));
    canceller.join();
  }
  {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 10ms);
    ContextWakeup wakeup(ctx);
    EXPECT_TRUE(
        WaitReady(pipe.fds[1], port::Ready::kWrite, ctx, wakeup).error().Is(DeadlineExceeded()));
  }
  const Context bg = Context::Background();
  ContextWakeup wakeup(bg);
  Result<bool> r = WaitReady(pipe.fds[1], port::Ready::kWrite, bg, wakeup, SteadyClock::now());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  r = WaitReady(pipe.fds[0], port::Ready::kRead, bg, wakeup);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
}

}  // namespace
}  // namespace base
