// The watch loop in this process: cycles on a clock the test moves, their
// notices to the stand-in at a loopback origin; many short cycles on the
// real clock (no growth of descriptors or threads), and a real signal that
// stops it during a cycle. Also run under ThreadSanitizer.
#include "watch/watch_loop.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/stop_signals.h"
#include "monitor/notices.h"
#include "quilla/client.h"
#include "standin.h"
#include "testkit/fake_clock.h"
#include "testkit/peers.h"
#include "testkit/process.h"
#include "testkit/test_key.h"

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
  WatchLoop loop(config, &*client, out, err);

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
  WatchLoop loop(config, nullptr, out, err);
  loop.run((*signals)->stop_context());
  EXPECT_EQ((*signals)->signal_number(), SIGTERM);
  signals->reset();

  EXPECT_THAT(out.str(), HasSubstr("[正常] http     web：HTTP 200"));
  EXPECT_THAT(out.str(), HasSubstr("context canceled"));
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(requests.load(), 3);
}

// An HTTP check target whose answer the test switches between 200 and 503.
// `during` runs while a request is being answered (before the answer).
class Target {
 public:
  explicit Target(std::function<void()> during = {})
      : during_(std::move(during)), server_([this](testkit::RawConnection& c) {
          if (during_) during_();
          const int status = status_.load();
          c.Write("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 0\r\n"
                  "Connection: close\r\n\r\n");
        }) {}
  void Set(int status) { status_ = status; }
  std::string URL() const { return server_.URL() + "/health"; }

 private:
  std::function<void()> during_;
  std::atomic<int> status_{503};
  testkit::RawServer server_;
};

// A watch loop on its own thread and on a clock the test moves, with an
// interval of 30 s and its notices going to the stand-in through the
// monitor client at the stand-in's loopback origin. Between cycles the loop
// waits on the clock: once the test has seen the n-th wait begin, n cycles
// are over and their output can be read.
class LoopOnFakeClock {
 public:
  explicit LoopOnFakeClock(std::vector<monitor::checkConfig> checks,
                           std::vector<std::string> recipients = {"1234567890"}) {
    config.RecipientAccounts = std::move(recipients);
    config.Interval.value = 30 * base::kSecond;
    config.FailureThreshold = 2;
    config.RecoveryThreshold = 1;
    config.RepeatInterval.value = 6 * base::kHour;
    config.Checks = std::move(checks);
  }
  ~LoopOnFakeClock() { Stop(); }

  // Starts the loop; with `dry_run`, no client.
  void Start(bool dry_run = false) {
    if (!dry_run) {
      base::Result<quilla::Client> made = monitor::newMonitorClient(testkit::TestKey(), service.URL());
      ASSERT_TRUE(made.ok()) << made.error().Text();
      client.emplace(std::move(*made));
    }
    loop = std::make_unique<WatchLoop>(config, client ? &*client : nullptr, out, err, nullptr, clock);
    thread = std::thread([this] { loop->run(stop.ctx); });
  }
  // Waits until `n` cycles in all have ended.
  void WaitForCycles(uint64_t n) { ASSERT_TRUE(clock.WaitForWaits(n)) << "cycle " << n; }
  // One interval passes: the next cycle is due.
  void Tick() { clock.Advance(config.Interval.value); }
  void Stop() {
    stop.cancel();
    if (thread.joinable()) thread.join();
  }

  // The titles of the messages the stand-in accepted, in order.
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (const std::string& line : service.Messages()) titles.push_back(Field(line, "title"));
    return titles;
  }
  std::vector<std::string> Recipients() const {
    std::vector<std::string> all;
    for (const std::string& line : service.Messages()) all.push_back(Field(line, "recipient_account"));
    return all;
  }
  static std::string Field(const std::string& line, const std::string& name) {
    const auto at = line.find("\"" + name + "\":\"");
    if (at == std::string::npos) return "";
    const auto start = at + name.size() + 4;
    return line.substr(start, line.find('"', start) - start);
  }

  standin::Server service;
  testkit::FakeClock clock;
  monitor::monitorConfig config;
  std::optional<quilla::Client> client;
  cli::Output out, err;
  std::unique_ptr<WatchLoop> loop;
  base::CancelableContext stop = base::WithCancel(base::Context::Background());
  std::thread thread;
};

// Threshold 2, reminders every 90 s, a recovery: each notice at the cycle
// that calls for it, the length of the failure told on the moved clock.
TEST(WatchLoop, FailureReminderAndRecoveryReachTheService) {
  Target target;
  LoopOnFakeClock w({HTTPCheck("api", target.URL())});
  w.config.RepeatInterval.value = 90 * base::kSecond;
  ASSERT_TRUE(w.service.Ok());
  w.Start();
  w.WaitForCycles(1);  // 1st unhealthy: nothing yet
  EXPECT_TRUE(w.Titles().empty());
  const std::vector<std::vector<std::string>> after = {
      {"[故障] api"},                                      // 2nd: the failure
      {"[故障] api"},                                      // 30 s after it: too early
      {"[故障] api"},                                      // 60 s
      {"[故障] api", "[持续故障] api"},                    // 90 s: the reminder
      {"[故障] api", "[持续故障] api", "[恢复] api"},      // healthy: the recovery
  };
  for (size_t i = 0; i < after.size(); ++i) {
    if (i + 1 == after.size()) target.Set(200);
    w.Tick();
    w.WaitForCycles(i + 2);
    EXPECT_EQ(w.Titles(), after[i]) << "cycle " << i + 2;
  }
  EXPECT_THAT(w.service.Messages().back(), HasSubstr(R"(\n故障持续：2m0s\n)"));
  w.Stop();
  EXPECT_EQ(w.err.str(), "");
  EXPECT_THAT(w.out.str(), HasSubstr("[正常] http     api：HTTP 200"));
}

// A failure notice that fails for the first of two recipients comes again,
// to both, at the next cycle; one that fails while the check recovers by
// the next cycle is never sent.
TEST(WatchLoop, AFailedNoticeComesAgainOnlyWhileItsConditionHolds) {
  const standin::Reply refused{400, R"({"error":{"code":"invalid_request","message":"rejected"}})",
                               {{"X-Request-ID", "req-77"}}};
  {
    Target target;
    LoopOnFakeClock w({HTTPCheck("db", target.URL())}, {"1234567890", "9876543210"});
    w.Start();
    w.WaitForCycles(1);
    w.service.Script({refused});  // the failure notice's first request
    w.Tick();
    w.WaitForCycles(2);
    EXPECT_THAT(w.err.str(), testing::StartsWith("发送 db 通知失败：接收人 1234567890: "));
    EXPECT_THAT(w.err.str(), testing::Not(HasSubstr("req-77")));
    EXPECT_EQ(std::count(w.err.str().begin(), w.err.str().end(), '\n'), 1) << w.err.str();
    w.Tick();  // still unhealthy: the failure notice again, to both
    w.WaitForCycles(3);
    EXPECT_THAT(w.Titles(), testing::ElementsAre("[故障] db", "[故障] db", "[故障] db"));
    EXPECT_THAT(w.Recipients(), testing::ElementsAre("9876543210", "1234567890", "9876543210"));
  }
  Target target;
  LoopOnFakeClock w({HTTPCheck("web", target.URL())});
  w.Start();
  w.WaitForCycles(1);
  w.service.Script({refused});
  w.Tick();
  w.WaitForCycles(2);
  EXPECT_THAT(w.err.str(), testing::StartsWith("发送 web 通知失败："));
  target.Set(200);
  for (uint64_t n = 3; n <= 4; ++n) {
    w.Tick();
    w.WaitForCycles(n);
  }
  EXPECT_TRUE(w.Titles().empty());
  EXPECT_EQ(w.service.Requests().size(), 1u);  // the refused one
}

// A cycle that outlasts the interval (its check moves the clock by 95 s):
// the next starts right after it, never beside it, and the rhythm of the
// ticker goes on.
TEST(WatchLoop, LongCyclesNeverOverlap) {
  testkit::FakeClock* clock = nullptr;
  std::mutex mu;
  std::vector<base::TimePoint> arrivals;
  std::atomic<int> in_flight{0}, most{0};
  std::atomic<int> cycle{0};
  Target target([&] {
    most = std::max(most.load(), ++in_flight);
    {
      std::lock_guard lock(mu);
      arrivals.push_back(clock->SteadyNow());
    }
    clock->Advance((++cycle == 2 ? 95 : 10) * base::kSecond);
    --in_flight;
  });
  LoopOnFakeClock w({HTTPCheck("slow", target.URL())});
  clock = &w.clock;
  const base::TimePoint t0 = w.clock.SteadyNow();
  w.Start(/*dry_run=*/true);
  w.WaitForCycles(1);  // ends at t0 + 10 s: ticks at +40, +70, ...
  w.Tick();            // cycle 2 at +40 s, ends at +135 s: ticks +70..+130 missed
  w.WaitForCycles(3);  // cycle 3 at once, for the tick at +70 s; ends at +145 s
  w.clock.Advance(15 * base::kSecond);  // +160 s: cycle 4 on the rhythm
  w.WaitForCycles(4);
  w.Stop();
  std::lock_guard lock(mu);
  ASSERT_EQ(arrivals.size(), 4u);
  EXPECT_EQ(arrivals[0] - t0, 0s);
  EXPECT_EQ(arrivals[1] - t0, 40s);
  EXPECT_EQ(arrivals[2] - t0, 135s);
  EXPECT_EQ(arrivals[3] - t0, 160s);
  EXPECT_EQ(most.load(), 1);
}

// A stop while a notice is being sent cuts the send: the notice counts as
// failed and is reported, and the loop ends.
TEST(WatchLoop, AStopDuringASendCutsIt) {
  Target target;
  LoopOnFakeClock w({HTTPCheck("down", target.URL())});
  w.Start();
  w.WaitForCycles(1);
  w.service.Script({standin::Reply{200, "{}", {}, 60s}});  // the failure notice hangs
  w.Tick();
  ASSERT_TRUE(w.service.WaitForRequests(1, 20s));
  w.Stop();
  EXPECT_EQ(w.err.str(), "发送 down 通知失败：接收人 1234567890: context canceled\n");
}

}  // namespace
}  // namespace pemblet
