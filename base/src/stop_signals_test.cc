#include "base/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

// A shell starts the commands it runs in the background with SIGINT
// ignored; these tests start from the default actions, as a service does.
const bool kDefaultActions = [] {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  return true;
}();

bool Blocked(int sig) {
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  return sigismember(&now, sig) == 1;
}

void (*Action(int sig))(int) {
  struct sigaction act {};
  sigaction(sig, nullptr, &act);
  return act.sa_handler;
}

class StopSignalsTest : public testing::TestWithParam<int> {};

// A real signal sent to the process cancels the context instead of ending
// the process, and is told apart by its number.
TEST_P(StopSignalsTest, SignalToTheProcessCancels) {
  const int sig = GetParam();
  auto s = StopSignals::Catch(Context::Background());
  ASSERT_TRUE(s.ok()) << s.error().Text();
  const Context ctx = (*s)->stop_context();
  EXPECT_FALSE(ctx.Err());
  EXPECT_EQ((*s)->signal_number(), 0);
  ASSERT_EQ(::kill(::getpid(), sig), 0);
  EXPECT_TRUE(ctx.Wait().Is(Canceled()));
  EXPECT_EQ((*s)->signal_number(), sig);
  s->reset();
  EXPECT_TRUE(ctx.Err().Is(Canceled()));
}

INSTANTIATE_TEST_SUITE_P(IntAndTerm, StopSignalsTest, testing::Values(SIGINT, SIGTERM));

// A thread started before Catch keeps the signals open; a signal sent to
// that very thread still reaches the context.
TEST(StopSignals, SignalOnAThreadStartedEarlierCancels) {
  // The early thread waits on a condition variable: a wait that the thread
  // sanitizer sees, so it runs the handler there (a bare futex wait it does
  // not see would hold the signal back).
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  std::promise<pthread_t> started;
  std::thread early([&] {
    started.set_value(pthread_self());
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return go; });
  });
  const pthread_t early_id = started.get_future().get();
  auto s = StopSignals::Catch(Context::Background());
  ASSERT_TRUE(s.ok()) << s.error().Text();
  ASSERT_EQ(pthread_kill(early_id, SIGTERM), 0);
  EXPECT_TRUE((*s)->stop_context().Wait().Is(Canceled()));
  EXPECT_EQ((*s)->signal_number(), SIGTERM);
  {
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_one();
  early.join();
}

// The calling thread blocks the signals while caught, and gets back its
// mask and the earlier actions at the end.
TEST(StopSignals, RestoresMaskAndActions) {
  // Whatever this process inherited (a shell ignores SIGINT in commands it
  // starts in the background): SIGTERM ignored, SIGINT default.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  struct sigaction before_term {}, before_int {};
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &before_term), 0);
  ASSERT_EQ(sigaction(SIGINT, &fallback, &before_int), 0);
  ASSERT_FALSE(Blocked(SIGINT));
  {
    auto s = StopSignals::Catch(Context::Background());
    ASSERT_TRUE(s.ok()) << s.error().Text();
    EXPECT_TRUE(Blocked(SIGINT));
    EXPECT_TRUE(Blocked(SIGTERM));
    EXPECT_NE(Action(SIGTERM), SIG_IGN);
    EXPECT_NE(Action(SIGINT), SIG_DFL);
  }
  EXPECT_FALSE(Blocked(SIGINT));
  EXPECT_FALSE(Blocked(SIGTERM));
  EXPECT_EQ(Action(SIGTERM), SIG_IGN);
  EXPECT_EQ(Action(SIGINT), SIG_DFL);
  ASSERT_EQ(sigaction(SIGTERM, &before_term, nullptr), 0);
  ASSERT_EQ(sigaction(SIGINT, &before_int, nullptr), 0);
}

TEST(StopSignals, OnlyOneAtATimeAndAFreshStartAfterwards) {
  {
    auto first = StopSignals::Catch(Context::Background());
    ASSERT_TRUE(first.ok()) << first.error().Text();
    auto second = StopSignals::Catch(Context::Background());
    EXPECT_FALSE(second.ok());
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    EXPECT_TRUE((*first)->stop_context().Wait().Is(Canceled()));
  }
  // The earlier signal does not stop the next catcher.
  auto again = StopSignals::Catch(Context::Background());
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_FALSE((*again)->stop_context().WaitFor(20 * kMillisecond));
  EXPECT_EQ((*again)->signal_number(), 0);
}

TEST(StopSignals, EndsWithItsParent) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto s = StopSignals::Catch(parent);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  cancel();
  EXPECT_TRUE((*s)->stop_context().Err().Is(Canceled()));
  EXPECT_EQ((*s)->signal_number(), 0);
}

}  // namespace
}  // namespace base
