// The runner: order, timing fields, the probe choice and the JSON form.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/clock.h"
#include "monitor/runner.h"
#include "testkit/peers.h"
#include "testkit/temp_files.h"

namespace pemblet::monitor {
namespace {

using base::kMillisecond;
using base::kSecond;

// Sets only name, type and timeout (5 s by default); each test then fills in Target or Path for
// the probe it uses.
checkConfig makeCheck(std::string name, std::string type, base::Duration timeout = 5 * kSecond) {
  checkConfig c;
  c.Name = std::move(name);
  c.Type = std::move(type);
  c.Timeout.value = timeout;
  return c;
}

TEST(RunAllChecks, ResultsKeepConfigurationOrder) {
  testkit::TempDir dir;
  testkit::BlackholeListener hole;
  // The first check ends last: it waits for its time limit.
  checkConfig slow = makeCheck("slow", "tcp", 300 * kMillisecond);
  slow.Target = "127.0.0.1:" + std::to_string(hole.Port());
  checkConfig fast = makeCheck("fast", "file");
  fast.Path = dir.WriteFile("f", "x");
  // "ping" is not a type executeCheck knows, so it falls through to the unsupported-type error.
  checkConfig odd = makeCheck("odd", "ping");

  // The wall clock is read before the run so that, for every result, CheckedAt minus this moment
  // is at least its DurationMS.
  const auto before = base::WallClock::now();
  const auto results = runAllChecks(base::Context::Background(), {slow, fast, odd});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].Name, "slow");
  EXPECT_EQ(results[0].Type, "tcp");
  EXPECT_FALSE(results[0].Healthy);
  EXPECT_EQ(results[0].Detail.rfind("TCP 连接失败: ", 0), 0u) << results[0].Detail;
  EXPECT_GE(results[0].DurationMS, 300);
  EXPECT_EQ(results[1].Name, "fast");
  EXPECT_TRUE(results[1].Healthy) << results[1].Detail;
  EXPECT_EQ(results[2].Name, "odd");
  EXPECT_FALSE(results[2].Healthy);
  EXPECT_EQ(results[2].Detail, "不支持的检查类型 \"ping\"");
  for (const checkResult& r : results) {
    // Finished no sooner than its duration after the start.
    EXPECT_GE(r.CheckedAt - before, std::chrono::milliseconds(r.DurationMS)) << r.Name;
    EXPECT_GE(r.DurationMS, 0);
  }
}

std::string numbered(int i) {
  std::string name = "c";
  name += std::to_string(i);
  return name;
}

// An empty list gives no results. In the thousand-check run, even indices use the unknown type
// "nope" and odd ones read an existing file: for example c3 must be healthy and c4 must not, in
// slot order, whether a check ran on its own thread or on the caller after a thread failed to
// start.
TEST(RunAllChecks, EmptyListAndAThousandChecks) {
  EXPECT_TRUE(runAllChecks(base::Context::Background(), {}).empty());
  testkit::TempDir dir;
  const std::string path = dir.WriteFile("f", "x");
  std::vector<checkConfig> checks;
  for (int i = 0; i < 1000; ++i) {
    checkConfig c = makeCheck(numbered(i), i % 2 ? "file" : "nope");
    c.Path = path;
    checks.push_back(c);
  }
  const auto results = runAllChecks(base::Context::Background(), checks);
  ASSERT_EQ(results.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(results[i].Name, numbered(i));
    EXPECT_EQ(results[i].Healthy, i % 2 == 1) << results[i].Detail;
  }
}

TEST(RunAllChecks, CancelledCallerEndsNetworkChecks) {
  testkit::BlackholeListener hole;
  checkConfig c = makeCheck("hang", "tcp", 60 * kSecond);
  c.Target = "127.0.0.1:" + std::to_string(hole.Port());
  // Because the context is cancelled before the run, each check's derived deadline context is
  // already done, and both checks fail with the cancellation instead of waiting out 60 s.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  const auto results = runAllChecks(ctx, {c, c});
  for (const checkResult& r : results) {
    EXPECT_FALSE(r.Healthy);
    EXPECT_EQ(r.Detail, "TCP 连接失败: dial tcp " + c.Target + ": context canceled");
  }
}

// Checks that the caller's context ended are cut short, whatever their
// kind; a check that fails by itself, even while that context has ended,
// and one that reaches its own time limit, are not.
TEST(RunAllChecks, OnlyChecksEndedByTheCallersContextAreCutShort) {
  testkit::BlackholeListener hole;
  const std::string address = "127.0.0.1:" + std::to_string(hole.Port());
  checkConfig tcp = makeCheck("tcp", "tcp", 60 * kSecond);
  tcp.Target = address;
  checkConfig http = makeCheck("http", "http", 60 * kSecond);
  http.Target = "http://" + address + "/";
  // The unknown type fails with its own error, so finishedCheck's Is test against ctx.Err() is
  // false and it is not cut short even though ctx has ended.
  const checkConfig unknown = makeCheck("unknown", "nope");
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  const auto results = runAllChecks(ctx, {tcp, http, unknown});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].CutShort) << results[0].Detail;
  EXPECT_TRUE(results[1].CutShort) << results[1].Detail;
  EXPECT_FALSE(results[2].Healthy);
  EXPECT_FALSE(results[2].CutShort) << results[2].Detail;

  checkConfig timed = makeCheck("timed", "tcp", 200 * kMillisecond);
  timed.Target = address;
  // A background context has no error, so a check that reaches its own timeout is never marked cut
  // short.
  const checkResult r = runSingleCheck(base::Context::Background(), timed);
  EXPECT_FALSE(r.Healthy);
  EXPECT_FALSE(r.CutShort) << r.Detail;
  // The JSON form does not show it.
  std::string json;
  appendCheckResultJSON(json, results[0]);
  // CutShort is not one of the six keys appendCheckResultJSON writes.
  EXPECT_EQ(json.find("cut"), std::string::npos) << json;
}

TEST(RunSingleCheck, DeadlineIsTheCheckTimeout) {
  testkit::BlackholeListener hole;
  checkConfig c = makeCheck("hang", "tcp", 200 * kMillisecond);
  c.Target = "127.0.0.1:" + std::to_string(hole.Port());
  const checkResult r = runSingleCheck(base::Context::Background(), c);
  EXPECT_FALSE(r.Healthy);
  // Either limit may be noticed first: they end at the same moment.
  const bool timed_out = r.Detail.find("context deadline exceeded") != std::string::npos ||
                         r.Detail.find("i/o timeout") != std::string::npos;
  EXPECT_TRUE(timed_out) << r.Detail;
  EXPECT_GE(r.DurationMS, 200);
}

TEST(CheckResultJSON, KeysInOrderAndEscaped) {
  checkResult r;
  r.Name = "a<b>&c";
  r.Type = "http";
  r.Healthy = false;
  r.Detail = "HTTP 503";
  r.DurationMS = 1234;
  r.CheckedAt = base::WallTime{} + std::chrono::seconds(1797463000) + std::chrono::milliseconds(250);
  std::string out;
  appendCheckResultJSON(out, r);
  const std::string stamp = base::FormatRFC3339Nano(r.CheckedAt);
  EXPECT_NE(stamp.find(":40.25"), std::string::npos) << stamp;
  EXPECT_EQ(out, R"({"name":"a\u003cb\u003e\u0026c","type":"http","healthy":false,)"
                 R"("detail":"HTTP 503","duration_ms":1234,"checked_at":")" +
                     stamp + "\"}");
  r.CheckedAt = base::WallTime{} + std::chrono::seconds(1797463000);
  out.clear();
  appendCheckResultJSON(out, r);
  // Neither the name nor the detail contains a dot, so any '.' here could only come from a zero
  // fraction in the stamp.
  EXPECT_EQ(out.find('.'), std::string::npos) << out;  // no fraction when it is zero
}

}  // namespace
}  // namespace pemblet::monitor
