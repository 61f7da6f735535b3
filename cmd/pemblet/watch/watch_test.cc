// pemblet watch as a child process: real signals, real one-second intervals,
// loopback check targets, and the stand-in serving the build's default
// service origin (which the monitor client of the command always talks to).
// The loop's timing and notices on a clock the test moves are tried in
// watch_loop_test.cc.
#include "watch/watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "quilla/client.h"
#include "standin.h"
#include "testkit/build_origin.h"
#include "testkit/peers.h"
#include "testkit/process.h"
#include "testkit/temp_files.h"
#include "testkit/text.h"

namespace pemblet {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testkit::Process;
using Stream = testkit::Process::Stream;

const std::string kKey = std::string(quilla::LiveKeyPrefix()) + "_watch_test_key";

// An HTTP check target whose answer the test switches between 200 and 503.
class Target {
 public:
  Target()
      : server_([this](testkit::RawConnection& c) {
          const int status = status_.load();
          c.Write("HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Unavailable") +
                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }) {}
  void Set(int status) { status_ = status; }
  std::string URL() const { return server_.URL() + "/health"; }

 private:
  std::atomic<int> status_{503};
  testkit::RawServer server_;
};

// A target that accepts, reads the request and never answers.
class HangingTarget {
 public:
  HangingTarget()
      : server_([this](testkit::RawConnection& c) {
          {
            std::lock_guard lock(mu_);
            ++accepted_;
          }
          cv_.notify_all();
          // Until the client gives up and closes its end.
          pollfd pfd{c.fd(), POLLIN, 0};
          char buf[256];
          while (::poll(&pfd, 1, 60000) > 0 && ::recv(c.fd(), buf, sizeof buf, 0) > 0) {
          }
        }) {}
  std::string URL() const { return server_.URL() + "/slow"; }
  // Waits until a request has arrived.
  bool WaitForRequest(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return accepted_ > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int accepted_ = 0;
  testkit::RawServer server_;
};

std::string HTTPCheck(const std::string& name, const std::string& url, const std::string& timeout = "5s") {
  return R"({"name":")" + name + R"(","type":"http","target":")" + url + R"(","timeout":")" + timeout +
         R"("})";
}

// A configuration with a one-second interval.
std::string Config(const std::vector<std::string>& checks, const std::string& extra,
                   const std::string& recipients = R"("recipient_account":"1234567890")") {
  std::string doc = "{" + recipients + R"(,"interval":"1s")" + extra + R"(,"checks":[)";
  for (size_t i = 0; i < checks.size(); ++i) doc += (i ? "," : "") + checks[i];
  return doc + "]}";
}

testkit::Env WatchEnv(bool key = true) {
  testkit::Env env = testkit::BaseEnv();
  if (key) env["PEMBLET_API_KEY"] = kKey;
  return env;
}

// With the key, for a child that reaches `origin` at the build's origin.
testkit::Env WatchEnv(const testkit::BuildOrigin& origin) {
  testkit::Env env = WatchEnv();
  origin.Prepare(env);
  return env;
}

std::vector<std::string> Argv(const std::string& config, bool dry_run) {
  std::vector<std::string> argv{testkit::PembletBinary(), "watch", "-config", config};
  if (dry_run) argv.push_back("--dry-run");
  return argv;
}

// Waits for the next result line of the check `name`; returns it.
std::string NextResult(Process& p, const std::string& name) {
  auto line = p.WaitForLine(Stream::kOut, " " + name + "：", 20s);
  EXPECT_TRUE(line.has_value()) << "no result line for " << name;
  return line.value_or("");
}

// Stops the watch with `sig` and checks the orderly end.
testkit::RunResult Stop(Process& p, int sig = SIGTERM) {
  EXPECT_TRUE(p.Signal(sig));
  testkit::RunResult r = p.Wait(20s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, testing::EndsWith("佩布列监控已停止\n"));
  EXPECT_EQ(r.out.find(kKey), std::string::npos);
  EXPECT_EQ(r.err.find(kKey), std::string::npos);
  return r;
}

// One unhealthy check "web" with a failure threshold of 1, so that the first
// cycle already calls for a failure notice.
struct FailingAtOnce {
  Target target;
  testkit::TempDir dir;
  const std::string path =
      dir.WriteFile("agent.json", Config({HTTPCheck("web", target.URL())}, R"(,"failure_threshold":1)"));
};

// The stand-in on the build's default origin, which the monitor client
// always uses.
#define SERVE_DEFAULT_ORIGIN(origin, srv)         \
  testkit::BuildOrigin origin;                    \
  ASSERT_TRUE(origin.Ok()) << origin.Error();     \
  standin::Server& srv = origin.Server()

struct StartCase {
  std::string name;
  std::vector<std::string> args;  // after "watch"; "{CONFIG}" is a valid file
  bool key;
  std::string config;  // written to {CONFIG}
  int status;
  std::string err;  // a part of standard error
};

TEST(WatchStart, ErrorsAtStartEndWithStatusTwo) {
  const std::string good = Config({HTTPCheck("a", "http://127.0.0.1:1/")}, "");
  const std::vector<StartCase> cases = {
      {"positional", {"-config", "{CONFIG}", "now"}, true, good, 2, "watch 不接受位置参数\n"},
      {"bad option", {"-x"}, true, good, 2, "flag provided but not defined: -x\n用法：pemblet watch [选项]\n"},
      {"help", {"-h"}, true, good, 0,
       "用法：pemblet watch [选项]\n  -config string\n    \t监控配置文件 (default \"pemblet-agent.json\")\n"
       "  -dry-run\n    \t执行监控但不发送通知\n"},
      {"missing file", {"-config", "{CONFIG}.missing"}, true, good, 2, "读取监控配置失败: "},
      {"invalid", {"-config", "{CONFIG}"}, true, R"({"interval":"999ms"})", 2, "interval 不能小于 1s\n"},
      {"no recipient, dry run", {"-config", "{CONFIG}", "-dry-run"}, false,
       Config({HTTPCheck("a", "http://127.0.0.1:1/")}, "", R"("recipient_account":" ")"), 2,
       "watch 配置缺少 recipient_accounts\n"},
      {"no key", {"-config", "{CONFIG}"}, false, good, 2, "缺少 PEMBLET_API_KEY 环境变量\n"},
      // The recipients are looked at before the client is made.
      {"no recipient, no key", {"-config", "{CONFIG}"}, false,
       Config({HTTPCheck("a", "http://127.0.0.1:1/")}, "", R"("recipient_accounts":[])"), 2,
       "watch 配置缺少 recipient_accounts\n"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    const std::string path = dir.WriteFile("agent.json", c.config);
    std::vector<std::string> argv{testkit::PembletBinary(), "watch"};
    for (const std::string& a : testkit::FillIn(c.args, "{CONFIG}", path)) argv.push_back(a);
    testkit::RunResult r = testkit::Run(argv, WatchEnv(c.key), "", 20s);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    if (c.status == 0) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_THAT(r.err, HasSubstr(c.err));
    }
  }
}

// Until the watch starts catching them, SIGINT and SIGTERM end it the
// default way: here while it still reads its configuration from a FIFO.
TEST(WatchStart, SignalsBeforeTheStartKeepTheirDefaultAction) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    testkit::TempDir dir;
    const std::string fifo = dir.Join("agent.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Process p(Argv(fifo, true), WatchEnv(false));
    ASSERT_TRUE(p.Started()) << p.StartError();
    // Opening the writing end returns once the watch has opened the FIFO to
    // read it; nothing is ever written, so it stays in that read.
    auto writer = std::async(std::launch::async, [&fifo] { return ::open(fifo.c_str(), O_WRONLY); });
    if (writer.wait_for(20s) != std::future_status::ready) {
      // Release the blocked open before failing.
      const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      writer.wait();
      ::close(reader);
      FAIL() << "the watch never opened its configuration";
    }
    const int fd = writer.get();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(p.Signal(sig));
    testkit::RunResult r = p.Wait(20s);
    ::close(fd);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// Dry run without a key: results every cycle, the failure as a DRY-RUN line
// at the second unhealthy result, no start-up notice lines; SIGINT while
// waiting stops it with status 0.
TEST(WatchRun, DryRunPrintsNoticesAndStopsOnInterrupt) {
  Target target;
  testkit::TempDir dir;
  const std::string path =
      dir.WriteFile("agent.json", Config({HTTPCheck("网站", target.URL())}, R"(,"failure_threshold":2)"));
  Process p(Argv(path, true), WatchEnv(false));
  ASSERT_TRUE(p.Started()) << p.StartError();
  EXPECT_EQ(p.ReadLine(Stream::kOut, 20s), "佩布列监控已启动：1 个检查项，间隔 1s");
  EXPECT_THAT(NextResult(p, "网站"), testing::StartsWith("[异常] http     网站：HTTP 503"));
  EXPECT_THAT(NextResult(p, "网站"), testing::StartsWith("[异常] http     网站："));
  EXPECT_EQ(p.ReadLine(Stream::kOut, 20s), "DRY-RUN 通知：failure 网站");
  target.Set(200);
  EXPECT_THAT(NextResult(p, "网站"), testing::StartsWith("[正常] http     网站：HTTP 200"));
  EXPECT_EQ(p.ReadLine(Stream::kOut, 20s), "DRY-RUN 通知：recovery 网站");
  testkit::RunResult r = Stop(p, SIGINT);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, testing::Not(HasSubstr("监控启动通知")));
}

// The start-up notice fails for both recipients: one error on two lines,
// without the request ids of the service's replies; then the first cycle.
TEST(WatchRun, FailedStartupNoticeIsReportedAndTheWatchGoesOn) {
  SERVE_DEFAULT_ORIGIN(origin, srv);
  const standin::Reply refused{401, R"({"error":{"code":"unauthorized","message":"bad key"}})",
                               {{"X-Request-ID", "req-1"}}};
  srv.Script({refused, refused});
  Target target;
  target.Set(200);
  testkit::TempDir dir;
  const std::string path = dir.WriteFile(
      "agent.json", Config({HTTPCheck("web", target.URL())}, "",
                           R"("recipient_accounts":["1234567890","9876543210"])"));
  Process p(Argv(path, false), WatchEnv(origin));
  ASSERT_TRUE(p.Started()) << p.StartError();
  auto first = p.ReadLine(Stream::kErr, 20s);
  auto second = p.ReadLine(Stream::kErr, 20s);
  ASSERT_TRUE(first && second);
  EXPECT_THAT(*first, testing::StartsWith("发送监控启动通知失败：接收人 1234567890: "));
  EXPECT_THAT(*first, testing::EndsWith("bad key"));
  EXPECT_THAT(*second, testing::StartsWith("接收人 9876543210: "));
  EXPECT_THAT(*second, testing::EndsWith("bad key"));
  NextResult(p, "web");
  testkit::RunResult r = Stop(p);
  EXPECT_THAT(r.err, testing::Not(HasSubstr("request_id")));
  EXPECT_THAT(r.err, testing::Not(HasSubstr("req-1")));
  EXPECT_THAT(r.out, testing::Not(HasSubstr("监控启动通知已发送")));
}

// A stop while the start-up notice is under way: the notice fails, the first
// cycle runs under the ended stop context (its checks and notices fail at
// once), and the watch stops at its first wait.
TEST(WatchRun, StopDuringTheStartupNoticeEndsAfterTheFirstCycle) {
  SERVE_DEFAULT_ORIGIN(origin, srv);
  srv.Script({standin::Reply{200, "{}", {}, 60s}});
  FailingAtOnce web;
  Process p(Argv(web.path, false), WatchEnv(origin));
  ASSERT_TRUE(p.Started()) << p.StartError();
  ASSERT_TRUE(srv.WaitForRequests(1, 20s));
  testkit::RunResult r = Stop(p);
  EXPECT_THAT(r.out, testing::MatchesRegex("佩布列监控已启动：1 个检查项，间隔 1s\n"
                                           "\\[异常\\] http     web：[^\n]*context canceled[^\n]*\n"
                                           "佩布列监控已停止\n"));
  EXPECT_EQ(r.err,
            "发送监控启动通知失败：接收人 1234567890: context canceled\n"
            "发送 web 通知失败：接收人 1234567890: context canceled\n");
  EXPECT_EQ(srv.Requests().size(), 1u);
}

// The service's own text in a refusal (here a body that is no JSON, with
// controls and a byte that is not UTF-8) reaches standard error escaped.
TEST(WatchRun, ServiceTextInErrorsIsEscaped) {
  SERVE_DEFAULT_ORIGIN(origin, srv);
  const standin::Reply hostile{400, "\x1b]0;owned\x07 \xff", {{"Content-Type", "text/plain"}}};
  srv.Script({hostile, hostile});
  FailingAtOnce web;
  Process p(Argv(web.path, false), WatchEnv(origin));
  ASSERT_TRUE(p.Started()) << p.StartError();
  const std::string escaped = R"(\x1b]0;owned\a \xff)";
  auto started = p.ReadLine(Stream::kErr, 20s);
  ASSERT_TRUE(started);
  EXPECT_THAT(*started, testing::StartsWith("发送监控启动通知失败：接收人 1234567890: "));
  EXPECT_THAT(*started, testing::EndsWith(escaped));
  NextResult(p, "web");
  auto failure = p.ReadLine(Stream::kErr, 20s);
  ASSERT_TRUE(failure);
  EXPECT_THAT(*failure, testing::StartsWith("发送 web 通知失败：接收人 1234567890: "));
  EXPECT_THAT(*failure, testing::EndsWith(escaped));
  testkit::RunResult r = Stop(p);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.err.find('\x07'), std::string::npos);
  EXPECT_EQ(r.err.find('\xff'), std::string::npos);
}

// A stop while the checks run cuts the hanging one; the cycle still prints
// every result, and the watch ends with status 0.
TEST(WatchRun, SignalDuringTheChecksCutsThem) {
  HangingTarget slow;
  Target target;
  target.Set(200);
  testkit::TempDir dir;
  const std::string path = dir.WriteFile(
      "agent.json", Config({HTTPCheck("fast", target.URL()), HTTPCheck("slow", slow.URL(), "60s")}, ""));
  Process p(Argv(path, true), WatchEnv(false));
  ASSERT_TRUE(p.Started()) << p.StartError();
  ASSERT_TRUE(slow.WaitForRequest(20s));
  testkit::RunResult r = Stop(p);
  // Every result is printed; the hanging one shows the cut.
  EXPECT_THAT(r.out, HasSubstr("] http     fast："));
  EXPECT_THAT(r.out, testing::ContainsRegex("\\[异常\\] http     slow：[^\n]*context canceled"));
}

// An interval (and repeat interval) near the largest duration: one cycle,
// then a wait that only a stop ends; no busy loop of cycles, no overflow
// (which the sanitizer builds would abort on).
TEST(WatchRun, ANearEndlessIntervalRunsOneCycleThenWaits) {
  testkit::TempDir dir;
  const std::string gone = dir.Join("gone");
  const std::pair<std::string, std::string> intervals[] = {
      {"2562047h47m16.854775807s", "2562047h47m16.854775807s"}, {"2562047h40m", "2562047h40m0s"}};
  for (const auto& [interval, shown] : intervals) {
    SCOPED_TRACE(interval);
    const std::string path = dir.WriteFile(
        "agent.json", R"({"recipient_account":"1234567890","interval":")" + interval +
                          R"(","repeat_interval":")" + interval +
                          R"(","failure_threshold":1,"checks":[{"name":"f","type":"file","path":")" +
                          gone + R"("}]})");
    Process p(Argv(path, true), WatchEnv(false));
    ASSERT_TRUE(p.Started()) << p.StartError();
    EXPECT_EQ(p.ReadLine(Stream::kOut, 20s), "佩布列监控已启动：1 个检查项，间隔 " + shown);
    EXPECT_THAT(NextResult(p, "f"), testing::StartsWith("[异常] file     f："));
    EXPECT_EQ(p.ReadLine(Stream::kOut, 20s), "DRY-RUN 通知：failure f");
    // A busy loop would print thousands of lines in this window.
    EXPECT_EQ(p.ReadLine(Stream::kOut, 300ms), std::nullopt);
    testkit::RunResult r = Stop(p);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
  }
}

// A check name that holds terminal controls and a line feed: escaped on one
// line in the result lines, the DRY-RUN line and the line of a failed
// notice; the notices themselves carry it as it is.
TEST(WatchRun, HostileNamesAreEscapedInEveryLine) {
  const std::string raw = "a\x1b]0;owned\a\r\nforged\u0085b";
  const std::string shown = R"(a\x1b]0;owned\a\r\nforged\u0085b)";
  const std::string json_name = R"(a\u001b]0;owned\u0007\r\nforged\u0085b)";
  Target target;
  testkit::TempDir dir;
  const std::string path = dir.WriteFile(
      "agent.json", Config({HTTPCheck(json_name, target.URL())}, R"(,"failure_threshold":2)",
                           R"("recipient_accounts":["1234567890","9876543210"])"));
  {
    Process p(Argv(path, true), WatchEnv(false));
    ASSERT_TRUE(p.Started()) << p.StartError();
    ASSERT_TRUE(p.WaitForLine(Stream::kOut, "DRY-RUN", 20s));
    testkit::RunResult r = Stop(p);
    EXPECT_THAT(r.out, HasSubstr("\n[异常] http     " + shown + "：HTTP 503 ("));
    EXPECT_THAT(r.out, HasSubstr("\nDRY-RUN 通知：failure " + shown + "\n"));
    // No forged lines: every line is one the watch writes.
    for (size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) {
      const std::string_view line(r.out.data() + at, r.out.find('\n', at) - at);
      EXPECT_TRUE(line.rfind("佩布列监控", 0) == 0 || line.rfind("[异常] ", 0) == 0 ||
                  line.rfind("DRY-RUN 通知：", 0) == 0)
          << line;
    }
  }
  testkit::BuildOrigin origin;
  ASSERT_TRUE(origin.Ok()) << origin.Error();
  Process p(Argv(path, false), WatchEnv(origin));
  ASSERT_TRUE(p.Started()) << p.StartError();
  ASSERT_TRUE(p.WaitForLine(Stream::kOut, "监控启动通知已发送给 2 个接收人", 20s));
  // The failure notice (at the second cycle) is refused for the first
  // recipient and reaches the second.
  origin.Server().Script({standin::Reply{400, R"({"error":{"code":"x","message":"no"}})"}});
  auto failed = p.WaitForLine(Stream::kErr, "通知失败", 20s);
  ASSERT_TRUE(failed);
  EXPECT_THAT(*failed, testing::StartsWith("发送 " + shown + " 通知失败：接收人 1234567890: "));
  ASSERT_TRUE(origin.Server().WaitForRequests(4, 20s));
  testkit::RunResult r = Stop(p);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  const std::vector<std::string> messages = origin.Server().Messages();
  ASSERT_EQ(messages.size(), 3u);
  auto notice = base::json::Parse(messages[2]);
  ASSERT_TRUE(notice.ok()) << messages[2];
  EXPECT_EQ((*notice)["title"], "[故障] " + raw);
  EXPECT_EQ((*notice)["metadata"]["monitor"], raw);
}

}  // namespace
}  // namespace pemblet
