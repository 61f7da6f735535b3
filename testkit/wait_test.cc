/*
 * Tests the polling helper and the kernel task-state readers against a real waiting thread and a
 * real child process. The thread test learns the waiter's kernel id through a promise, waits until
 * that thread sleeps in the condition variable, then releases it and checks that the id no longer
 * resolves; the process test does the same for a killed sleep process.
 */
#include "testkit/wait.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "testkit/process.h"

namespace testkit {
namespace {

TEST(WaitUntilTest, ReturnsOnceTheConditionHolds) {
  std::atomic<int> calls{0};
  // The condition turns true on its third call, so exactly three calls happen before WaitUntil
  // returns.
  EXPECT_TRUE(WaitUntil([&] { return ++calls == 3; }));
  EXPECT_EQ(calls, 3);
}

TEST(WaitUntilTest, GivesUpWhenTheLimitPasses) {
  EXPECT_FALSE(WaitUntil([] { return false; }, 20ms));
}

TEST(TaskStateTest, SeesAThreadThatWaits) {
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  std::promise<pid_t> id;
  auto waiter = std::async(std::launch::async, [&] {
    id.set_value(ThisThreadId());
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return go; });
  });
  const pid_t tid = id.get_future().get();
  EXPECT_TRUE(WaitUntilAsleep(tid));
  {
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_all();
  ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(TaskState(tid), 0);  // the thread has ended
}

TEST(TaskStateTest, SeesAProcessAsleepAndGone) {
  Process sleeper({"/bin/sh", "-c", "exec sleep 60"}, BaseEnv());
  ASSERT_TRUE(sleeper.Started()) << sleeper.StartError();
  EXPECT_TRUE(WaitUntilAsleep(sleeper.Pid()));
  const pid_t pid = sleeper.Pid();
  ASSERT_TRUE(sleeper.Signal(SIGKILL));
  EXPECT_EQ(sleeper.Wait().status, 128 + SIGKILL);
  EXPECT_EQ(TaskState(pid), 0);
  EXPECT_FALSE(WaitUntilAsleep(pid));
}

}  // namespace
}  // namespace testkit
