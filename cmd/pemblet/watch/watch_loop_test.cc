// The watch loop in this process: many short cycles against the stand-in
// (no growth of descriptors or threads), and a real signal that stops it
// during a cycle. Also run under ThreadSanitizer.
#include "watch/watch_loop.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "base/stop_signals.h"
#include "quilla/client.h"
#include "testkit/peers.h"
#include "testkit/process.h"

namespace pemblet {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// The number of entries of a /proc directory of this process.
int Count(const char* dir) {
  DIR* d = ::opendir(dir);
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n - (std::string(dir) == "/proc/self/fd" ? 1 : 0);  // the one opendir holds
}

monitor::checkConfig HTTPCheck(std::string name, std::string url) {
  monitor::checkConfig c;
  c.Name = std::move(name);
  c.Type = "http";
  c.Target = std::move(url);
  c.Timeout.value = 5 * base::kSecond;
  return c;
}

// The stand-in as a child process, so that its threads and descriptors are
// not counted as this process's.
class StandinProcess {
 public:
  // Its record of messages is dropped: nobody reads it here, and a full
  // pipe would stop the stand-in.
  StandinProcess()
      : p_({"/bin/sh", "-c", "exec \"$0\" --port 0 >/dev/null", testkit::StandinBinary()},
           testkit::BaseEnv()) {
    auto line = p_.WaitForLine(testkit::Process::Stream::kErr, "listening on ", 20s);
    if (line) url_ = line->substr(line->find("http://"));
  }
  const std::string& URL() const { return url_; }

 private:
  testkit::Process p_;
  std::string url_;
};

// Hundreds of cycles, each with a healthy and a failing check and a
// reminder sent every cycle: the process ends with the descriptors and
// threads it had after the first cycles.
TEST(WatchLoop, ManyCyclesLeaveNoDescriptorsOrThreadsBehind) {
  StandinProcess standin;
  ASSERT_FALSE(standin.URL().empty());
  monitor::monitorConfig config;
  config.RecipientAccount = "1234567890";
  config.Interval.value = 1 * base::kMillisecond;
  config.FailureThreshold = 1;
  config.RecoveryThreshold = 1;
  config.RepeatInterval.value = 1 * base::kNanosecond;  // a reminder every cycle
  config.Checks = {HTTPCheck("up", standin.URL() + "/healthz"),
                   HTTPCheck("down", standin.URL() + "/no-such-page")};
  auto client = quilla::NewClient(std::string(quilla::LiveKeyPrefix()) + "_loop_test",
                                  {quilla::WithBaseURL(standin.URL()), quilla::WithMaxRetries(0)});
  ASSERT_TRUE(client.ok()) << client.error().Text();
  cli::Output out, err;
  watchLoop loop(config, &*client, out, err);

  for (int i = 0; i < 5; ++i) loop.runCycle(base::Context::Background());
  const int fds = Count("/proc/self/fd");
  const int threads = Count("/proc/self/task");
  ASSERT_GT(fds, 0);
  ASSERT_GT(threads, 0);
  out.Clear();

  auto [stop, cancel] = base::WithTimeout(base::Context::Background(), 1500 * base::kMillisecond);
  loop.run(stop);
  // The cycle that saw the deadline could not send its notices.
  err.Clear();
  for (int i = 0; i < 200; ++i) loop.runCycle(base::Context::Background());

  EXPECT_EQ(Count("/proc/self/fd"), fds);
  EXPECT_EQ(Count("/proc/self/task"), threads);
  EXPECT_EQ(err.str(), "");
  // Every cycle printed both results, and the failing check was reminded.
  size_t cycles = 0;
  for (size_t at = 0; (at = out.str().find(" up：HTTP 200", at)) != std::string::npos; ++at) ++cycles;
  EXPECT_GE(cycles, 200u);
  EXPECT_TRUE(loop.state("down").Failing);
}

// SIGTERM during a cycle, through the same signal catcher as the command:
// the running check is cut, the cycle prints its result, the loop ends.
TEST(WatchLoop, TerminationSignalDuringACycleEndsTheLoop) {
  std::atomic<int> requests{0};
  testkit::RawServer target([&requests](testkit::RawConnection& c) {
    if (++requests == 3) {
      ::kill(::getpid(), SIGTERM);
      c.WaitForStop(20s);  // this check hangs until the loop cuts it
      return;
    }
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  monitor::monitorConfig config;
  config.RecipientAccount = "1234567890";
  config.Interval.value = 1 * base::kMillisecond;
  config.FailureThreshold = 2;
  config.RecoveryThreshold = 1;
  config.RepeatInterval.value = base::kHour;
  config.Checks = {HTTPCheck("web", target.URL() + "/")};
  config.Checks[0].Timeout.value = 30 * base::kSecond;

  auto signals = base::StopSignals::Catch(base::Context::Background());
  ASSERT_TRUE(signals.ok()) << signals.error().Text();
  cli::Output out, err;
  watchLoop loop(config, nullptr, out, err);
  loop.run((*signals)->stop_context());
  EXPECT_EQ((*signals)->signal_number(), SIGTERM);
  signals->reset();

  EXPECT_THAT(out.str(), HasSubstr("[正常] http     web：HTTP 200"));
  EXPECT_THAT(out.str(), HasSubstr("context canceled"));
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(requests.load(), 3);
}

}  // namespace
}  // namespace pemblet
