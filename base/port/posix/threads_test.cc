#include "port/port.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>

namespace port {
namespace {

// A thread gets the stack it asks for and, when asked, no signals; one
// left unjoined is joined when its Thread goes.
TEST(Thread, StackSizeAndBlockedSignals) {
  struct Case {
    Thread::Options options;
    bool want_blocked;
  } cases[] = {{{}, false}, {{.stack_size = 1u << 20, .block_signals = true}, true}};
  for (const Case& c : cases) {
    std::size_t stack = 0;
    bool blocked = false;
    {
      Thread t;
      ASSERT_EQ(t.Start([&] {
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        sigset_t now;
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        blocked = sigismember(&now, SIGTERM) == 1 && sigismember(&now, SIGUSR1) == 1;
      }, c.options), 0);
      EXPECT_TRUE(t.joinable());
    }
    EXPECT_EQ(blocked, c.want_blocked);
    if (c.options.stack_size != 0) {
      EXPECT_EQ(stack, c.options.stack_size);
    }
  }
  Thread detached;
  ASSERT_EQ(detached.Start([] {}, {}), 0);
  detached.Detach();
  EXPECT_FALSE(detached.joinable());
}

}  // namespace
}  // namespace port
