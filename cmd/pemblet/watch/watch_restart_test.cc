// pemblet watch stopped and started again with a state directory: alerts,
// reminders and failed notices survive the restart, a kill during a save
// leaves a whole file, and a state file that cannot be used is a warning
// and a fresh start. Each run has a long interval, so that it runs exactly
// one cycle (at once) before the test stops it; what it saved shows when
// that cycle has ended.
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "persist/agent_files.h"
#include "persist/state_file.h"
#include "watch/watch_loop.h"
#include "quilla/client.h"
#include "standin.h"
#include "testkit/build_origin.h"
#include "testkit/fake_clock.h"
#include "testkit/peers.h"
#include "testkit/process.h"
#include "testkit/temp_files.h"
#include "testkit/wait.h"
#include "update/testing/installation.h"

namespace pemblet {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testkit::Process;
using Stream = testkit::Process::Stream;

const std::string kKey = std::string(quilla::LiveKeyPrefix()) + "_restart_test_key";

// An HTTP check target that answers with the status the test sets; with
// kNoAnswer it takes the request and never answers.
constexpr int kNoAnswer = 0;
class StatusTarget {
 public:
  explicit StatusTarget(int status)
      : status_(status), server_([this](testkit::RawConnection& c) {
          const int now = status_.load();
          ++requests_;
          if (now == kNoAnswer) {
            c.WaitForStop();
            return;
          }
          c.Write("HTTP/1.1 " + std::to_string(now) +
                  " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }) {}
  void Set(int status) { status_ = status; }
  std::string URL() const { return server_.URL() + "/"; }
  // Requests taken so far.
  int Requests() const { return requests_.load(); }

 private:
  std::atomic<int> status_;
  std::atomic<int> requests_{0};
  testkit::RawServer server_;
};

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// One agent: its configuration (interval 1h) and state directory.
class Agent {
 public:
  // With `origin`, the watch reaches it at the build's origin.
  explicit Agent(const std::string& checks_and_settings,
                 const testkit::BuildOrigin* origin = nullptr) {
    ::mkdir(state_dir_.c_str(), 0700);
    config_ = dir_.WriteFile("agent.json", R"({"recipient_account":"1234567890","interval":"1h",)" +
                                               checks_and_settings + "}");
    env_ = testkit::BaseEnv();
    env_["PEMBLET_API_KEY"] = kKey;
    env_["PEMBLET_STATE_DIR"] = state_dir_;
    if (origin != nullptr) origin->Prepare(env_);
  }
  std::string StateFile() const { return state_dir_ + "/state.json"; }
  testkit::Env& Env() { return env_; }
  const std::string& Dir() const { return dir_.path(); }

  // Starts the watch (from `binary` when given), waits until its first
  // cycle has saved its state, stops it with SIGTERM and returns what it
  // printed.
  testkit::RunResult RunOneCycle(const std::string& binary = "") {
    const auto metrics = env_.find("PEMBLET_METRICS_FILE");
    const std::string metrics_file = metrics == env_.end() ? "" : metrics->second;
    const ino_t before = InodeOf(StateFile());
    const ino_t metrics_before = metrics_file.empty() ? 0 : InodeOf(metrics_file);
    Process p({binary.empty() ? testkit::PembletBinary() : binary, "watch", "-config", config_}, env_);
    EXPECT_TRUE(p.Started()) << p.StartError();
    // Every save renames a new file into place, the state file's first, then
    // the metrics file's: the stop comes once the cycle's files are written
    // (a write that the stop finds under way is given only a moment).
    const auto renamed = [](const std::string& path, ino_t old) {
      const ino_t now = InodeOf(path);
      return now != 0 && now != old;
    };
    EXPECT_TRUE(testkit::WaitUntil([&] {
      return renamed(StateFile(), before) &&
             (metrics_file.empty() || renamed(metrics_file, metrics_before));
    }));
    EXPECT_TRUE(p.Signal(SIGTERM));
    testkit::RunResult r = p.Wait(20s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, testing::EndsWith("佩布列监控已停止\n"));
    return r;
  }

  // Starts the watch, waits until `under_way` says that its first cycle has
  // got that far, stops it with SIGTERM in the middle of that cycle and
  // returns what it printed.
  testkit::RunResult RunCutShort(const std::function<bool()>& under_way) {
    Process p({testkit::PembletBinary(), "watch", "-config", config_}, env_);
    EXPECT_TRUE(p.Started()) << p.StartError();
    EXPECT_TRUE(testkit::WaitUntil(under_way));
    EXPECT_TRUE(p.Signal(SIGTERM));
    testkit::RunResult r = p.Wait(20s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, testing::EndsWith("佩布列监控已停止\n"));
    return r;
  }

  persist::agentState Saved() const {
    base::Result<persist::agentState> s = persist::loadStateFile(StateFile(), base::WallClock::now());
    EXPECT_TRUE(s.ok()) << s.error().Text();
    return s.ok() ? *s : persist::agentState{};
  }

 private:
  testkit::TempDir dir_;
  std::string state_dir_ = dir_.Join("state");
  std::string config_;
  testkit::Env env_;
};

std::string HTTPCheck(const std::string& name, const std::string& url) {
  return R"({"name":")" + name + R"(","type":"http","target":")" + url + R"(","timeout":"5s"})";
}

// The titles of the messages that reached the stand-in, accepted or
// refused, in order.
std::vector<std::string> Titles(const standin::Server& srv) {
  std::vector<std::string> titles;
  for (const standin::Request& request : srv.Requests()) {
    const std::string& line = request.body;
    const auto at = line.find(R"("title":")");
    if (at == std::string::npos) continue;
    titles.push_back(line.substr(at + 9, line.find('"', at + 9) - at - 9));
  }
  return titles;
}

const char kStarted[] = "[启动] 佩布列监控已启动";

bool WriteWhole(const std::string& path, const std::string& content) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  return std::fclose(f) == 0 && written;
}

// The stand-in on the build's default origin, which the watch command's
// monitor client always uses.
#define SERVE_DEFAULT_ORIGIN(origin, srv)     \
  testkit::BuildOrigin origin;                \
  ASSERT_TRUE(origin.Ok()) << origin.Error(); \
  standin::Server& srv = origin.Server()

// Alerted, restarted, recovered: the recovery notice comes and no second
// failure notice; the notice counters of the metrics go on.
TEST(WatchRestart, AnAlertBeforeTheRestartRecoversAfterIt) {
  SERVE_DEFAULT_ORIGIN(origin, srv);
  StatusTarget web(503);
  StatusTarget db(503);
  Agent agent(R"("failure_threshold":1,"checks":[)" + HTTPCheck("web", web.URL()) + "," +
              HTTPCheck("db", db.URL()) + "]", &origin);
  agent.Env()["PEMBLET_METRICS_FILE"] = agent.Dir() + "/pemblet.prom";
  EXPECT_EQ(agent.RunOneCycle().err, "");
  web.Set(200);  // web recovers while the agent is down; db still fails
  EXPECT_EQ(agent.RunOneCycle().err, "");
  EXPECT_THAT(Titles(srv), ElementsAre(kStarted, "[故障] web", "[故障] db", kStarted, "[恢复] web"));
  EXPECT_THAT(srv.Messages().back(), HasSubstr(R"(\n故障持续：)"));
  const std::string metrics = testkit::ReadFile(agent.Dir() + "/pemblet.prom").value_or("");
  EXPECT_THAT(metrics, HasSubstr("pemblet_notices_total{transition=\"failure\",result=\"sent\"} 2\n"));
  EXPECT_THAT(metrics, HasSubstr("pemblet_notices_total{transition=\"recovery\",result=\"sent\"} 1\n"));
  EXPECT_THAT(metrics, HasSubstr("pemblet_check_alerting{check=\"db\",type=\"http\"} 1\n"));
  EXPECT_THAT(metrics, HasSubstr("pemblet_check_alerting{check=\"web\",type=\"http\"} 0\n"));
}

// A stop in the middle of a cycle: the check it cut short is printed as the
// terminal shows every result, but the state file and the metrics keep what
// that check had before the cycle, so restarts never add up to a failure
// of a healthy check. The check that finished in the same cycle counts.
TEST(WatchRestart, AStopInTheMiddleOfACycleKeepsWhatTheCheckCutShortHadBefore) {
  SERVE_DEFAULT_ORIGIN(origin, srv);
  StatusTarget slow(200);
  testkit::TempDir elsewhere;
  Agent agent(R"("failure_threshold":2,"checks":[)" + HTTPCheck("slow", slow.URL()) +
              R"(,{"name":"gone","type":"file","path":")" + elsewhere.Join("gone") + R"("}])", &origin);
  const std::string metrics_file = agent.Dir() + "/pemblet.prom";
  agent.Env()["PEMBLET_METRICS_FILE"] = metrics_file;
  EXPECT_EQ(agent.RunOneCycle().err, "");
  const std::string metrics = testkit::ReadFile(metrics_file).value_or("");
  EXPECT_THAT(metrics, HasSubstr("pemblet_check_healthy{check=\"slow\",type=\"http\"} 1\n"));

  int64_t gone_in_a_row = 1;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    slow.Set(kNoAnswer);
    const int before = slow.Requests();
    const testkit::RunResult r = agent.RunCutShort([&] { return slow.Requests() > before; });
    EXPECT_THAT(r.out, HasSubstr("[异常] http     slow："));
    EXPECT_THAT(r.out, HasSubstr("context canceled"));
    const persist::agentState saved = agent.Saved();
    ASSERT_EQ(saved.Checks.size(), 2u);
    EXPECT_EQ(saved.Checks[0].ConsecutiveFailure, 0);
    EXPECT_EQ(saved.Checks[0].UnhealthyInARow, 0);
    EXPECT_FALSE(saved.Checks[0].Failing);
    // "gone" usually finished before the stop (on a busy machine the stop
    // may cut it short as well, and then it counts for nothing either): its
    // failure notice, cut short, is put back and comes again; its unhealthy
    // results go on counting.
    EXPECT_THAT(r.err, HasSubstr("发送 gone 通知失败："));
    const size_t gone_line = r.out.find("[异常] file     gone：");
    ASSERT_NE(gone_line, std::string::npos) << r.out;
    const std::string gone = r.out.substr(gone_line, r.out.find('\n', gone_line) - gone_line);
    if (gone.find("context canceled") == std::string::npos) ++gone_in_a_row;
    EXPECT_EQ(saved.Checks[1].ConsecutiveFailure, 1);
    EXPECT_EQ(saved.Checks[1].UnhealthyInARow, gone_in_a_row) << gone;
    // Nothing of "slow" finished in this run: the metrics are those of the
    // run before, not "healthy 0".
    EXPECT_EQ(testkit::ReadFile(metrics_file).value_or(""), metrics);
  }

  // One failure of "slow" after the restarts is its first in a row.
  slow.Set(503);
  EXPECT_EQ(agent.RunOneCycle().err, "");
  EXPECT_THAT(Titles(srv), ElementsAre(kStarted, kStarted, kStarted, kStarted, "[故障] gone"));
  EXPECT_EQ(agent.Saved().Checks[0].ConsecutiveFailure, 1);
  EXPECT_THAT(testkit::ReadFile(metrics_file).value_or(""),
              HasSubstr("pemblet_check_consecutive_failures{check=\"slow\",type=\"http\"} 1\n"));
}

// While the notices cannot be delivered, the alert state is put back after
// every failed failure notice, but the metric counts every unhealthy result
// in a row, across restarts; a state file written before that count was
// kept reads it as the consecutive failures.
TEST(WatchRestart, TheConsecutiveFailuresMetricCountsWhileNoticesFail) {
  SERVE_DEFAULT_ORIGIN(origin, srv);
  StatusTarget web(503);
  Agent agent(R"("failure_threshold":2,"checks":[)" + HTTPCheck("web", web.URL()) + "]", &origin);
  const std::string metrics_file = agent.Dir() + "/pemblet.prom";
  agent.Env()["PEMBLET_METRICS_FILE"] = metrics_file;
  const auto metric = [&] {
    const std::string text = testkit::ReadFile(metrics_file).value_or("");
    const std::string series = "pemblet_check_consecutive_failures{check=\"web\",type=\"http\"} ";
    const size_t at = text.find(series);
    return at == std::string::npos ? std::string("none")
                                   : text.substr(at + series.size(), text.find('\n', at) - at - series.size());
  };
  const standin::Reply accepted{200, R"({"data":{"message_id":"m1"}})"};
  const standin::Reply refused{400, R"({"error":{"code":"invalid_request","message":"rejected"}})"};
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    // The first run's single unhealthy result calls for no notice.
    if (run > 1) srv.Script({accepted, refused});
    agent.RunOneCycle();
    EXPECT_EQ(metric(), std::to_string(run));
    EXPECT_EQ(agent.Saved().Checks[0].ConsecutiveFailure, 1);
    EXPECT_FALSE(agent.Saved().Checks[0].Failing);
  }
  EXPECT_THAT(Titles(srv), ElementsAre(kStarted, kStarted, "[故障] web", kStarted, "[故障] web"));

  // An older file: no count of its own.
  const std::string quoted_url = '"' + web.URL() + '"';
  ASSERT_TRUE(WriteWhole(agent.StateFile(),
      R"({"version":1,"checks":[{"name":"web","type":"http","target":)" + quoted_url +
      R"(,"failing":true,"consecutive_failure":7,"consecutive_success":0}]})"));
  srv.Script({accepted});
  EXPECT_EQ(agent.RunOneCycle().err, "");
  EXPECT_EQ(metric(), "8");
  EXPECT_EQ(agent.Saved().Checks[0].UnhealthyInARow, 8);
}

// Counters at the largest integer in a crafted state file: they stay there
// at the next unhealthy result, healthy result, sent and failed notice
// instead of wrapping, and the file saved is taken back at the next start.
TEST(WatchRestart, CountersAtTheLargestIntegerStayThere) {
  SERVE_DEFAULT_ORIGIN(origin, srv);
  StatusTarget web(503);
  StatusTarget ok(200);
  Agent agent(R"("failure_threshold":2,"repeat_interval":"1s","checks":[)" + HTTPCheck("web", web.URL()) +
              "," + HTTPCheck("ok", ok.URL()) + "]", &origin);
  agent.Env()["PEMBLET_METRICS_FILE"] = agent.Dir() + "/pemblet.prom";
  const std::string max = "9223372036854775807";
  const std::string an_hour_ago = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          (base::WallClock::now() - 1h).time_since_epoch()).count());
  const auto failing = [&](const std::string& name, const std::string& url) {
    return R"({"name":")" + name + R"(","type":"http","target":")" + url +
           R"(","failing":true,"consecutive_failure":)" + max + R"(,"consecutive_success":)" + max +
           R"(,"unhealthy_in_a_row":)" + max + R"(,"failed_at_unix_nano":)" + an_hour_ago +
           R"(,"last_alert_at_unix_nano":)" + an_hour_ago + "}";
  };
  const std::string counts = R"({"sent":)" + max + R"(,"failed":)" + max + "}";
  ASSERT_TRUE(WriteWhole(agent.StateFile(),
      R"({"version":1,"checks":[)" + failing("web", web.URL()) + "," + failing("ok", ok.URL()) +
      R"(],"notices":{"failure":)" + counts + R"(,"reminder":)" + counts + R"(,"recovery":)" + counts +
      "}}"));
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

  // web: a reminder, sent; ok: the recovery after one more healthy result.
  EXPECT_EQ(agent.RunOneCycle().err, "");
  persist::agentState saved = agent.Saved();
  ASSERT_EQ(saved.Checks.size(), 2u);
  EXPECT_EQ(saved.Checks[0].ConsecutiveFailure, kMax);
  EXPECT_EQ(saved.Checks[0].UnhealthyInARow, kMax);
  EXPECT_EQ(saved.Checks[0].ConsecutiveSuccess, 0);
  EXPECT_FALSE(saved.Checks[1].Failing);
  EXPECT_EQ(saved.Checks[1].ConsecutiveSuccess, 0);
  EXPECT_EQ(saved.Notices.Sent, (std::array<int64_t, 3>{kMax, kMax, kMax}));
  const std::string metrics = testkit::ReadFile(agent.Dir() + "/pemblet.prom").value_or("");
  EXPECT_THAT(metrics, HasSubstr("pemblet_notices_total{transition=\"reminder\",result=\"sent\"} " + max + "\n"));
  EXPECT_THAT(metrics, HasSubstr("pemblet_check_consecutive_failures{check=\"web\",type=\"http\"} 9223372036854775808\n"))
      << metrics;

  // The next reminder, refused: counted as failed, at the top already.
  const base::WallTime due = saved.Checks[0].LastAlertAt + 1s;
  ASSERT_TRUE(testkit::WaitUntil([&] { return base::WallClock::now() >= due; }));
  srv.Script({standin::Reply{200, R"({"data":{"message_id":"m1"}})"},
              standin::Reply{400, R"({"error":{"code":"invalid_request","message":"rejected"}})"}});
  const testkit::RunResult refused = agent.RunOneCycle();
  EXPECT_EQ(refused.err.rfind("发送 web 通知失败：", 0), 0u) << refused.err;
  saved = agent.Saved();
  EXPECT_EQ(saved.Notices.Failed[1], kMax);
  EXPECT_EQ(saved.Checks[0].ConsecutiveFailure, kMax);
  EXPECT_THAT(Titles(srv), ElementsAre(kStarted, "[持续故障] web", "[恢复] ok", kStarted, "[持续故障] web"));
}

// A reminder is timed from the last alert before the stop: due during the
// downtime, it comes with the first cycle after the start; not yet due, it
// does not come, and neither does a second failure notice.
TEST(WatchRestart, RemindersAreTimedFromTheLastAlertBeforeTheStop) {
  SERVE_DEFAULT_ORIGIN(origin, srv);
  StatusTarget web(503);
  Agent agent(R"("failure_threshold":1,"repeat_interval":"2s","checks":[)" +
              HTTPCheck("web", web.URL()) + "]", &origin);
  agent.RunOneCycle();
  const persist::agentState saved = agent.Saved();
  ASSERT_EQ(saved.Checks.size(), 1u);
  const base::WallTime due = saved.Checks[0].LastAlertAt + 2s;
  // Nothing tells when the wall clock passes a time; look at it.
  ASSERT_TRUE(testkit::WaitUntil([&] { return base::WallClock::now() >= due; }));
  agent.RunOneCycle();
  EXPECT_THAT(Titles(srv), ElementsAre(kStarted, "[故障] web", kStarted, "[持续故障] web"));
  EXPECT_GE(agent.Saved().Checks[0].LastAlertAt, due);

  Agent hourly(R"("failure_threshold":1,"repeat_interval":"1h","checks":[)" +
               HTTPCheck("web", web.URL()) + "]", &origin);
  hourly.RunOneCycle();
  hourly.RunOneCycle();
  EXPECT_THAT(Titles(srv), ElementsAre(kStarted, "[故障] web", kStarted, "[持续故障] web", kStarted,
                                       "[故障] web", kStarted));
  EXPECT_EQ(hourly.Saved().Checks[0].ConsecutiveFailure, 2);
}

// A failure notice refused just before the stop is sent at the first cycle
// after the start while the check still fails: the put-back state is what
// was saved. With a failure threshold of 2 the third run's first cycle
// alone would not call for it.
TEST(WatchRestart, AFailedNoticeComesAgainAfterTheRestart) {
  SERVE_DEFAULT_ORIGIN(origin, srv);
  StatusTarget web(503);
  Agent agent(R"("failure_threshold":2,"checks":[)" + HTTPCheck("web", web.URL()) + "]", &origin);
  agent.RunOneCycle();  // one unhealthy result
  EXPECT_EQ(agent.Saved().Checks[0].ConsecutiveFailure, 1);
  // The second run's start-up notice goes through, its failure notice not.
  srv.Script({standin::Reply{200, R"({"data":{"message_id":"m1"}})"},
              standin::Reply{400, R"({"error":{"code":"invalid_request","message":"rejected"}})"}});
  const testkit::RunResult refused = agent.RunOneCycle();
  EXPECT_THAT(refused.err, testing::StartsWith("发送 web 通知失败：接收人 1234567890: "));
  EXPECT_EQ(agent.Saved().Checks[0].ConsecutiveFailure, 1);
  EXPECT_FALSE(agent.Saved().Checks[0].Failing);
  EXPECT_EQ(agent.RunOneCycle().err, "");
  EXPECT_THAT(Titles(srv), ElementsAre(kStarted, kStarted, "[故障] web", kStarted, "[故障] web"));
  EXPECT_TRUE(agent.Saved().Checks[0].Failing);
}

// `pemblet update --restart-service` between two runs of the agent that the
// update replaces, with a fake systemctl that stops the running agent as
// systemd would: the second run, the new program, takes the state back (a
// recovery notice, no second failure notice). The build's origin serves the
// service and the release channel.
TEST(WatchRestart, AnUpdateThatRestartsTheServiceLosesNothing) {
  update::testing::Installation inst;
  testkit::BuildOrigin origin({{"/downloads/pemblet/latest/", inst.channel_dir}});
  ASSERT_TRUE(origin.Ok()) << origin.Error();
  StatusTarget web(503);
  Agent agent(R"("failure_threshold":1,"checks":[)" + HTTPCheck("web", web.URL()) + "]", &origin);
  const std::string release = testkit::ReadFile(testkit::PembletBinary()).value_or("");
  ASSERT_FALSE(release.empty());
  inst.Write(inst.target, release, 0755);
  const std::string next = release + std::string(4096, '\0');
  inst.Publish("version.txt", "2027.01\n");
  inst.Publish("pemblet-linux-amd64", next);
  inst.WriteSums({"pemblet-linux-amd64"});
  // The fake systemctl: notes its arguments and stops the running agent.
  const std::string tools = inst.root.Join("tools");
  ASSERT_EQ(::mkdir(tools.c_str(), 0755), 0);
  inst.Write(tools + "/systemctl",
             "#!/bin/sh\necho \"$@\" >>\"$0.log\"\n"
             "[ \"$1 $2\" = \"restart pemblet-agent\" ] || exit 1\n"
             "kill -TERM \"$(cat \"$0.pid\")\"\n");

  Process running({inst.target, "watch", "-config", agent.Dir() + "/agent.json"}, agent.Env());
  ASSERT_TRUE(running.Started()) << running.StartError();
  inst.Write(tools + "/systemctl.pid", std::to_string(running.Pid()) + "\n", 0644);
  ASSERT_TRUE(testkit::WaitUntil([&] { return InodeOf(agent.StateFile()) != 0; }));
  ASSERT_TRUE(agent.Saved().Checks.at(0).Failing);

  testkit::Env env = testkit::BaseEnv();
  origin.Prepare(env);
  env["PATH"] = tools + ":" + env["PATH"];
  const testkit::RunResult updated = testkit::Run({inst.target, "update", "--restart-service"}, env);
  EXPECT_EQ(updated.status, 0) << updated.err;
  EXPECT_THAT(updated.out, testing::EndsWith("更新完成：0.4.0 → 2027.01\npemblet-agent 已重启\n"));
  EXPECT_EQ(testkit::ReadFile(tools + "/systemctl.log"), "restart pemblet-agent\n");
  EXPECT_TRUE(inst.Read(inst.target) == next);
  const testkit::RunResult stopped = running.Wait(20s);
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_THAT(stopped.out, testing::EndsWith("佩布列监控已停止\n"));

  web.Set(200);
  EXPECT_EQ(agent.RunOneCycle(inst.target).err, "");
  EXPECT_THAT(Titles(origin.Server()), ElementsAre(kStarted, "[故障] web", kStarted, "[恢复] web"));
}

// A port on 127.0.0.1 that was free a moment ago.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  return bound ? ntohs(a.sin_port) : -1;
}

// Debian's node_exporter, with only its textfile collector, serves the
// agent's metrics file: the series with their values after a healthy and a
// failing cycle (of two runs: the notice counts go on), names with quotes
// and non-ASCII text included.
TEST(WatchMetrics, NodeExporterServesTheAgentsSeries) {
  const char* exporter_path = "/usr/bin/prometheus-node-exporter";
  if (::access(exporter_path, X_OK) != 0) {
    GTEST_SKIP() << exporter_path << " is not installed (Debian: prometheus-node-exporter)";
  }
  testkit::BuildOrigin origin;
  ASSERT_TRUE(origin.Ok()) << origin.Error();
  StatusTarget web(200);
  Agent agent(R"("failure_threshold":1,"checks":[)" + HTTPCheck(R"(web \"主页\")", web.URL()) + "]",
              &origin);
  const std::string textfiles = agent.Dir() + "/textfile";
  ASSERT_EQ(::mkdir(textfiles.c_str(), 0755), 0);
  agent.Env()["PEMBLET_METRICS_FILE"] = textfiles + "/pemblet.prom";
  const std::string address = "127.0.0.1:" + std::to_string(FreePort());
  Process exporter({exporter_path, "--web.listen-address=" + address, "--collector.disable-defaults",
                    "--collector.textfile", "--collector.textfile.directory=" + textfiles},
                   testkit::BaseEnv());
  ASSERT_TRUE(exporter.Started()) << exporter.StartError();
  std::string scraped;
  const auto scrape = [&] {
    const testkit::RunResult r =
        testkit::Run({"curl", "-sf", "http://" + address + "/metrics"}, testkit::BaseEnv());
    scraped = r.out;
    return r.status == 0;
  };
  const std::string labels = R"({check="web \"主页\"",type="http"} )";

  agent.RunOneCycle();
  ASSERT_TRUE(testkit::WaitUntil(scrape)) << exporter.Wait(1s).err;
  for (const std::string& sample :
       {"pemblet_check_healthy" + labels + "1", "pemblet_check_alerting" + labels + "0",
        "pemblet_check_consecutive_failures" + labels + "0",
        std::string(R"(pemblet_build_info{version="0.4.0"} 1)"), std::string("node_textfile_scrape_error 0")}) {
    EXPECT_THAT(scraped, HasSubstr("\n" + sample + "\n")) << scraped;
  }
  EXPECT_THAT(scraped, HasSubstr("\npemblet_check_duration_seconds" + labels));
  EXPECT_THAT(scraped, HasSubstr("\npemblet_last_cycle_timestamp_seconds "));
  EXPECT_THAT(scraped, HasSubstr("\npemblet_last_cycle_duration_seconds "));

  web.Set(503);
  agent.RunOneCycle();
  ASSERT_TRUE(scrape());
  for (const std::string& sample :
       {"pemblet_check_healthy" + labels + "0", "pemblet_check_alerting" + labels + "1",
        "pemblet_check_consecutive_failures" + labels + "1",
        std::string(R"(pemblet_notices_total{result="sent",transition="failure"} 1)"),
        std::string(R"(pemblet_notices_total{result="failed",transition="failure"} 0)"),
        std::string("node_textfile_scrape_error 0")}) {
    EXPECT_THAT(scraped, HasSubstr("\n" + sample + "\n")) << scraped;
  }
}

// In this process, on a clock the test moves: loops started one after the
// other on the same state file, each running one cycle, as restarts would.
// The reminder comes exactly one repeat interval after the last alert of an
// earlier run, not a nanosecond before.
TEST(WatchRestartOnAFakeClock, TheReminderIsDueOneRepeatIntervalAfterTheLastAlert) {
  testkit::RefusedPort refused;
  testkit::TempDir dir;
  testkit::FakeClock clock;
  monitor::monitorConfig config;
  config.FailureThreshold = 1;
  config.RecoveryThreshold = 1;
  config.RepeatInterval.value = 6 * base::kHour;
  config.Interval.value = base::kHour;
  monitor::checkConfig check;
  check.Name = "db";
  check.Type = "tcp";
  check.Target = refused.Address();
  check.Timeout.value = 5 * base::kSecond;
  config.Checks = {check};
  const persist::agentFileSettings settings{dir.Join("state.json"), ""};
  // One run: a loop of its own with its own files, one cycle; its output.
  const auto run_once = [&] {
    cli::Output out;
    cli::Output err;
    persist::agentFiles files(settings, config, err);
    WatchLoop loop(config, nullptr, out, err, &files, clock);
    loop.runCycle(base::Context::Background());
    EXPECT_EQ(err.str(), "");
    const std::string text = out.str();
    const size_t notice = text.find("DRY-RUN 通知：");
    return notice == std::string::npos ? std::string() : text.substr(notice);
  };
  EXPECT_EQ(run_once(), "DRY-RUN 通知：failure db\n");
  clock.Advance(6 * base::kHour - base::Duration(1));
  EXPECT_EQ(run_once(), "");
  clock.Advance(base::Duration(1));
  EXPECT_EQ(run_once(), "DRY-RUN 通知：reminder db\n");
  clock.Advance(5 * base::kHour);
  EXPECT_EQ(run_once(), "");
}

// A state file that cannot be used: one line on standard error, a fresh
// start (the check that the file calls failing is announced anew), and a
// good file written after the cycle.
TEST(WatchRestart, AnUnusableStateFileIsAWarningAndAFreshStart) {
  SERVE_DEFAULT_ORIGIN(origin, srv);
  StatusTarget web(503);
  const std::string failing_web =
      R"({"name":"web","type":"http","target":"URL","failing":true,"consecutive_failure":9})";
  const std::string future = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          (base::WallClock::now() + 24h).time_since_epoch()).count());
  const struct {
    std::string name, content, reason;
  } cases[] = {
      {"not JSON", "\x01\x02garbage", "状态文件不是有效的 JSON："},
      {"cut short", R"({"version":1,"checks":[)", "状态文件不是有效的 JSON：unexpected end of JSON input"},
      {"another version", R"({"version":7,"checks":[)" + failing_web + "]}", "状态文件版本 7 不受支持，应为 1"},
      {"a time in the future", R"({"version":1,"checks":[{"name":"web","type":"http","target":"URL",)"
                                   R"("failing":true,"failed_at_unix_nano":)" + future + "}]}",
       "状态文件中的时间晚于当前时间：checks[0].failed_at_unix_nano 为 "},
      {"too large", std::string(persist::kMaxStateFileSize + 1, ' '), "状态文件过大（超过 16777216 字节）"},
  };
  size_t messages = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Agent agent(R"("failure_threshold":1,"checks":[)" + HTTPCheck("web", web.URL()) + "]", &origin);
    std::string content = c.content;
    const std::string quoted_url = '"' + web.URL() + '"';
    for (size_t at; (at = content.find("\"URL\"")) != std::string::npos;) content.replace(at, 5, quoted_url);
    {
      FILE* f = std::fopen(agent.StateFile().c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
    }
    const testkit::RunResult r = agent.RunOneCycle();
    EXPECT_THAT(r.err, testing::StartsWith("无法使用状态文件 " + agent.StateFile() + "，从头开始：" + c.reason));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_THAT(r.out, HasSubstr("监控启动通知已发送给 1 个接收人\n"));
    messages += 2;
    ASSERT_EQ(Titles(srv).size(), messages);
    EXPECT_EQ(Titles(srv).back(), "[故障] web");
    EXPECT_EQ(agent.Saved().Checks.at(0).ConsecutiveFailure, 1);
  }
}

// Killed with SIGKILL again and again, often while it writes a large state:
// the state file and the metrics file are always whole, old or new, and
// the next start takes the state back.
TEST(WatchRestart, AKillDuringASaveLeavesWholeFiles) {
  testkit::TempDir files;
  // Long paths make a state file of some 200 kB: a save takes a while.
  std::string watched = files.WriteFile("watched", "x");
  for (int i = 0; i < 200; ++i) watched.insert(watched.rfind('/'), "/.");
  std::string checks;
  for (int i = 0; i < 400; ++i) {
    checks += std::string(i ? "," : "") + R"({"name":"c)" + std::to_string(i) +
              R"(","type":"file","path":")" + watched + R"("})";
  }
  Agent agent(R"("checks":[])");
  // A one-second interval here: a save every second to be caught in.
  const std::string config = files.WriteFile(
      "agent.json", R"({"recipient_account":"1234567890","interval":"1s","checks":[)" + checks + "]}");
  const std::string metrics = files.Join("pemblet.prom");
  agent.Env()["PEMBLET_METRICS_FILE"] = metrics;
  const std::string state_dir = agent.StateFile().substr(0, agent.StateFile().rfind('/'));
  // Whether a save's temporary file (a name of its own each time) is there.
  const auto saving = [&state_dir] {
    DIR* d = opendir(state_dir.c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (const dirent* e = readdir(d)) found = found || std::string(e->d_name).rfind(".state.json.", 0) == 0;
    closedir(d);
    return found;
  };
  int caught_writing = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const ino_t before = InodeOf(agent.StateFile());
    // The results go nowhere: nothing here reads them while the watch runs.
    Process p({"/bin/sh", "-c", "exec \"$0\" watch -config \"$1\" -dry-run >/dev/null",
               testkit::PembletBinary(), config},
              agent.Env());
    ASSERT_TRUE(p.Started()) << p.StartError();
    ASSERT_TRUE(testkit::WaitUntil([&] { return InodeOf(agent.StateFile()) != before; }));
    // The next save, caught while its temporary file is there when the poll is quick enough.
    const bool writing = testkit::WaitUntil(saving, 3s);
    ASSERT_TRUE(p.Signal(SIGKILL));
    caught_writing += writing ? 1 : 0;
    const testkit::RunResult r = p.Wait(20s);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(r.err, "") << "the state file of the run before was whole";
    const persist::agentState saved = agent.Saved();
    ASSERT_EQ(saved.Checks.size(), 400u);
    EXPECT_EQ(saved.Checks.back().Target, watched);
    EXPECT_THAT(testkit::ReadFile(metrics).value_or(""),
                testing::EndsWith("pemblet_build_info{version=\"0.4.0\"} 1\n"));
  }
  RecordProperty("caught_writing", caught_writing);
}

// A FIFO at the state file's path: read without waiting, one line on
// standard error, a fresh start, and a regular file saved in its place.
TEST(WatchRestart, AStateFileThatIsNoRegularFileIsAWarningAndAFreshStart) {
  SERVE_DEFAULT_ORIGIN(origin, srv);
  StatusTarget web(503);
  Agent agent(R"("failure_threshold":1,"checks":[)" + HTTPCheck("web", web.URL()) + "]", &origin);
  ASSERT_EQ(mkfifo(agent.StateFile().c_str(), 0600), 0);
  const testkit::RunResult r = agent.RunOneCycle();
  EXPECT_EQ(r.err, "无法使用状态文件 " + agent.StateFile() + "，从头开始：状态文件不是普通文件\n");
  EXPECT_THAT(Titles(srv), ElementsAre(kStarted, "[故障] web"));
  struct stat st {};
  ASSERT_EQ(lstat(agent.StateFile().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(agent.Saved().Checks.at(0).ConsecutiveFailure, 1);
}

std::string DryRunConfig(const testkit::TempDir& dir) {
  return dir.WriteFile("dry.json", R"({"recipient_account":"1234567890","interval":"1h","checks":[)"
                                   R"({"name":"load","type":"load","max_value":100000}]})");
}

// A second watch on a state directory in use ends at start with status 2,
// naming the directory, and leaves the first one's files alone; once the
// first has stopped, the directory can be used again.
TEST(WatchRestart, ASecondWatchOnTheSameStateDirectoryIsRefused) {
  testkit::TempDir dir;
  const std::string state_dir = dir.Join("state");
  ASSERT_EQ(mkdir(state_dir.c_str(), 0700), 0);
  const std::string config = DryRunConfig(dir);
  testkit::Env env = testkit::BaseEnv();
  env["PEMBLET_STATE_DIR"] = state_dir;
  Process first({testkit::PembletBinary(), "watch", "-config", config, "--dry-run"}, env);
  ASSERT_TRUE(first.Started()) << first.StartError();
  ASSERT_TRUE(first.WaitForLine(Stream::kOut, "佩布列监控已启动"));
  const testkit::RunResult second = testkit::RunPemblet("watch", {"-config", config, "--dry-run"}, env);
  EXPECT_EQ(second.status, 2);
  EXPECT_EQ(second.err, "状态目录已被另一个 pemblet watch 使用：" + state_dir + "\n");
  EXPECT_EQ(second.out, "");
  ASSERT_TRUE(first.Signal(SIGTERM));
  EXPECT_EQ(first.Wait(20s).status, 0);

  Process third({testkit::PembletBinary(), "watch", "-config", config, "--dry-run"}, env);
  ASSERT_TRUE(third.Started()) << third.StartError();
  EXPECT_TRUE(third.WaitForLine(Stream::kOut, "佩布列监控已启动"));
  ASSERT_TRUE(third.Signal(SIGTERM));
  const testkit::RunResult r = third.Wait(20s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// A metrics path naming a device, a FIFO, a link to either, or the state
// file ends the watch at start with status 2 and the path named; nothing
// is replaced.
TEST(WatchMetrics, APathThatIsNoRegularFileOrTheStateFileIsRefused) {
  testkit::TempDir dir;
  const std::string state_dir = dir.Join("state");
  ASSERT_EQ(mkdir(state_dir.c_str(), 0700), 0);
  const std::string fifo = dir.Join("fifo.prom");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/null", dir.Join("null.prom").c_str()), 0);
  ASSERT_EQ(symlink("fifo.prom", dir.Join("to-fifo.prom").c_str()), 0);
  const std::string config = DryRunConfig(dir);
  const struct {
    std::string metrics, error;
  } cases[] = {
      {"/dev/null", "指标文件不是普通文件：/dev/null"},
      {fifo, "指标文件不是普通文件：" + fifo},
      {dir.Join("null.prom"), "指标文件不是普通文件：" + dir.Join("null.prom")},
      {dir.Join("to-fifo.prom"), "指标文件不是普通文件：" + dir.Join("to-fifo.prom")},
      {state_dir + "/state.json", "指标文件不能是状态文件：" + state_dir + "/state.json"},
      {state_dir + "//state.json", "指标文件不能是状态文件：" + state_dir + "//state.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metrics);
    testkit::Env env = testkit::BaseEnv();
    env["PEMBLET_STATE_DIR"] = state_dir;
    env["PEMBLET_METRICS_FILE"] = c.metrics;
    const testkit::RunResult r = testkit::RunPemblet("watch", {"-config", config, "--dry-run"}, env);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_EQ(r.out, "");
  }
  struct stat st {};
  ASSERT_EQ(lstat(dir.Join("null.prom").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_NE(lstat((state_dir + "/state.json").c_str(), &st), 0);
}

}  // namespace
}  // namespace pemblet
