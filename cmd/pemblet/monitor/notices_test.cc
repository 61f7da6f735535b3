/*
 * Exercises the notices against a local HTTP server that records each request and returns scripted
 * replies in order, answering with success once the script runs out. The fixture's client never
 * retries, so each send maps to one recorded request. The tests cover per-recipient failure
 * joining, cancellation, the exact JSON of each builder, rounding and clamping in roundToSecond,
 * and newMonitorClient's trimming and fixed settings.
 */
#include "monitor/notices.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "build_info/version.h"
#include "port/port.h"
#include "quilla/client.h"
#include "quilla_bridge.h"
#include "quilla_bridge_testing.h"
#include "standin.h"
#include "testkit/test_key.h"

namespace pemblet::monitor {
namespace {

using base::kSecond;
using nlohmann::json;

// A stand-in service and a client that talks to it.
class NoticesTest : public ::testing::Test {
 protected:
  // A failed bind would make every request fail, so the test stops at once and shows the bind
  // error.
  void SetUp() override { ASSERT_TRUE(server_.Ok()) << server_.BindError(); }

  quilla::Client Client() {
    // With no retries, one scripted reply answers exactly one send. The test key passes the
    // client's own key check.
    quilla::Result<quilla::Client> c =
        quilla::NewClient(testkit::TestKey(), {quilla::WithBaseURL(server_.URL()), quilla::WithMaxRetries(0)});
    EXPECT_TRUE(c) << c.error().Text();
    return *c;
  }

  static monitorConfig Config(std::string one, std::vector<std::string> more) {
    // Fills both the single and the list recipient fields. The 90s interval gives the "1m30s"
    // text, and three empty checks give the count 3.
    monitorConfig c;
    c.RecipientAccount = std::move(one);
    c.RecipientAccounts = std::move(more);
    c.Interval.value = 90 * kSecond;
    c.Checks.resize(3);
    return c;
  }

  // The message bodies that reached the service, in order.
  std::vector<json> Sent() const {
    std::vector<json> out;
    // Each recorded body is parsed as JSON, so a body that is not JSON throws and fails the test.
    for (const standin::Request& r : server_.Requests()) out.push_back(json::parse(r.body));
    return out;
  }

  static standin::Reply Refusal() {
    // The client renders this reply as "quilla: API error bad_recipient (400): no such account".
    return {400, R"({"error":{"code":"bad_recipient","message":"no such account"}})"};
  }

  // Each test gets a new fixture, so it starts with an empty request log.
  standin::Server server_;
  const base::Context ctx_ = base::Context::Background();
};

TEST_F(NoticesTest, OneOfTwoRecipientsRefused) {
  // Only the first reply is scripted. The second recipient gets a success, so the error names only
  // the first.
  server_.Script({Refusal()});
  const base::Error err = sendToMonitorRecipients(
      ctx_, Client(), Config("1234567890", {"9876543210"}), {"", "t", "b", "info", {}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(),
            "接收人 1234567890: quilla: API error bad_recipient (400): no such account");
  // The wrapped service error is still found under the recipient prefix, status code included.
  const quilla::APIError* api = quilla::bridge::FindAPIError(err);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->StatusCode, 400);
  const std::vector<json> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["recipient_account"], "1234567890");
  EXPECT_EQ(sent[1]["recipient_account"], "9876543210");
  // Each call has its own idempotency key.
  const std::vector<standin::Request> reqs = server_.Requests();
  EXPECT_NE(reqs[0].Header("X-Idempotency-Key"), reqs[1].Header("X-Idempotency-Key"));
}

TEST_F(NoticesTest, BothRefusedGiveTwoLinesInRecipientOrder) {
  server_.Script({Refusal(), {503, R"({"error":{"code":"down","message":"later"}})"}});
  // " 1234567890 " is trimmed and its repeat in the list is dropped. That leaves two recipients,
  // matched in order to the 400 and 503 replies.
  const base::Error err = sendToMonitorRecipients(
      ctx_, Client(), Config(" 1234567890 ", {"9876543210", "1234567890"}),
      {"", "t", "b", "", {}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(),
            "接收人 1234567890: quilla: API error bad_recipient (400): no such account\n"
            "接收人 9876543210: quilla: API error down (503): later");
  // Both API errors stay reachable.
  int found = 0;
  // Counts visited errors that carry a payload holding an API error. One per refused recipient
  // makes two.
  err.Visit([&found](const base::Error& e) {
    if (e.Payload() && quilla::bridge::FindAPIError(e)) ++found;
    return false;
  });
  EXPECT_EQ(found, 2);
  EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(NoticesTest, NoRecipientsSendsNothing) {
  // Every account here is blank, so recipients() is empty and the send fails before any request.
  const base::Error err =
      sendToMonitorRecipients(ctx_, Client(), Config(" ", {"", "\t"}), {"", "t", "b", "", {}});
  EXPECT_EQ(err.Text(), "配置缺少 recipient_accounts");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(NoticesTest, MalformedRecipientFailsAloneWithTheValidationError) {
  // The client refuses the nine-digit account itself with a validation error, so only the other
  // account reaches the server.
  const base::Error err = sendToMonitorRecipients(
      ctx_, Client(), Config("123456789", {"9876543210"}), {"", "t", "b", "", {}});
  ASSERT_TRUE(err);
  // rfind at position 0 is a prefix check. The absence of a newline shows the valid recipient
  // added no failure.
  EXPECT_EQ(err.Text().rfind("接收人 123456789: quilla: ", 0), 0u) << err.Text();
  EXPECT_EQ(err.Text().find('\n'), std::string::npos);
  EXPECT_NE(quilla::bridge::FindValidationError(err), nullptr);
  const std::vector<json> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["recipient_account"], "9876543210");
}

TEST_F(NoticesTest, CancelledContextFailsEveryRecipient) {
  // Cancelled before the call, so both sends fail. The join holds two causes, and Is still finds
  // the cancellation through it.
  base::CancelableContext cc = base::WithCancel(ctx_);
  cc.cancel();
  const base::Error err = sendToMonitorRecipients(
      cc.ctx, Client(), Config("1234567890", {"9876543210"}), {"", "t", "b", "", {}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Causes().size(), 2u);
  EXPECT_TRUE(err.Is(base::Canceled()));
}

// Every builder's title, level, body and metadata, as the service gets them.
TEST_F(NoticesTest, MessagesByteForByte) {
  const std::string host = port::HostName();
  const monitorConfig config = Config("1234567890", {});
  const base::WallTime wall = base::WallTime(std::chrono::seconds(1'800'000'000));
  const std::string stamp = base::FormatRFC3339(wall);
  checkResult result;
  result.Name = "网站首页";
  result.Type = "http";
  result.Detail = "HTTP 503";
  checkState state;
  // Same wall time as the cycle, with the steady clock at one hour.
  state.FailedAt = {wall, base::TimePoint(std::chrono::hours(1))};
  // The cycle's steady reading is 89.5s after the failure, which the recovery body must show
  // rounded to 1m30s.
  const MonitorTime cycle{wall, state.FailedAt.steady + std::chrono::milliseconds(89'500)};

  // Order matters: want below lists the seven messages in this send order, each to the one
  // recipient.
  ASSERT_FALSE(sendMonitorStarted(ctx_, Client(), wall, config));
  ASSERT_FALSE(sendMonitorTransition(ctx_, Client(), config, "failure", result, state, cycle));
  ASSERT_FALSE(sendMonitorTransition(ctx_, Client(), config, "reminder", result, state, cycle));
  ASSERT_FALSE(sendMonitorTransition(ctx_, Client(), config, "recovery", result, state, cycle));
  // An unknown transition falls back to the failure title and body but keeps "odd" in the
  // metadata.
  ASSERT_FALSE(sendMonitorTransition(ctx_, Client(), config, "odd", result, state, cycle));
  checkResult other = result;
  other.Name = "MySQL 端口";
  other.Detail = "TCP 连接失败: refused";
  ASSERT_FALSE(sendCheckSummary(ctx_, Client(), config, {result, other}));
  // An empty list still sends a summary, with count 0.
  ASSERT_FALSE(sendCheckSummary(ctx_, Client(), config, {}));

  const std::vector<json> sent = Sent();
  ASSERT_EQ(sent.size(), 7u);
  const std::string failureBody =
      "检查类型：http\n主机：" + host + "\n详情：HTTP 503\n时间：" + stamp;
  auto transitionMeta = [&host](const char* t) {
    return json{{"monitor", "网站首页"}, {"check_type", "http"}, {"host", host}, {"transition", t}};
  };
  const json want[] = {
      {{"recipient_account", "1234567890"},
       {"title", "[启动] 佩布列监控已启动"},
       {"level", "success"},
       {"body", "主机：" + host + "\n检查项：3 个\n检查间隔：1m30s\n启动时间：" + stamp},
       {"metadata", {{"host", host}, {"transition", "startup"}, {"check_count", 3}}}},
      {{"recipient_account", "1234567890"},
       {"title", "[故障] 网站首页"},
       {"level", "error"},
       {"body", failureBody},
       {"metadata", transitionMeta("failure")}},
      {{"recipient_account", "1234567890"},
       {"title", "[持续故障] 网站首页"},
       {"level", "error"},
       {"body", failureBody},
       {"metadata", transitionMeta("reminder")}},
      {{"recipient_account", "1234567890"},
       {"title", "[恢复] 网站首页"},
       {"level", "success"},
       {"body", "检查类型：http\n主机：" + host + "\n状态：HTTP 503\n故障持续：1m30s\n恢复时间：" +
                    stamp},
       {"metadata", transitionMeta("recovery")}},
      {{"recipient_account", "1234567890"},
       {"title", "[故障] 网站首页"},
       {"level", "error"},
       {"body", failureBody},
       {"metadata", transitionMeta("odd")}},
      {{"recipient_account", "1234567890"},
       {"title", "[巡检失败] 2 个检查项异常"},
       {"level", "warning"},
       {"body", "主机：" + host + "\n- 网站首页：HTTP 503\n- MySQL 端口：TCP 连接失败: refused"},
       {"metadata", {{"failed_checks", 2}, {"host", host}}}},
      {{"recipient_account", "1234567890"},
       {"title", "[巡检失败] 0 个检查项异常"},
       {"level", "warning"},
       {"body", "主机：" + host},
       {"metadata", {{"failed_checks", 0}, {"host", host}}}},
  };
  // Whole JSON values are compared, so extra or missing fields fail as well.
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], want[i]) << i;
  // Counts are JSON integers on the wire.
  EXPECT_NE(server_.Requests()[0].body.find("\"check_count\":3"), std::string::npos);
}

TEST(RoundToSecondTest, HalvesAwayFromZero) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  struct Case {
    base::Duration in;
    const char* want;
  };
  // Traced: 1'499'999'999ns leaves 0.499999999s, below half, so it becomes 1s. Duration::min() has
  // a remainder above half that would step past the range, so it stays.
  const Case cases[] = {
      {milliseconds(89'500), "1m30s"},
      {milliseconds(400), "0s"},
      {milliseconds(499), "0s"},
      {milliseconds(500), "1s"},
      {nanoseconds(1'499'999'999), "1s"},
      {milliseconds(45'000), "45s"},
      {std::chrono::hours(2), "2h0m0s"},
      {milliseconds(-500), "-1s"},
      {milliseconds(-400), "0s"},
      {base::Duration::max(), "2562047h47m16.854775807s"},  // beyond the range: stays
      {base::Duration::min(), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::FormatDuration(roundToSecond(c.in)), c.want) << c.in.count();
  }
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // Saves any previous value before changing it, and a null value unsets the variable. name_ is
  // kept only as a pointer, so name must outlive the object.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Restores the saved value, or unsets the variable if it had none before.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(NewMonitorClientTest, TheKeyIsTrimmedAndABlankOneRefused) {
  // The blanks are the empty string, ASCII whitespace, and U+3000 with a newline, so trimming
  // reaches beyond ASCII.
  for (const char* blank : {"", " \t ", "\u3000\n"}) {
    EXPECT_EQ(newMonitorClient(blank, quilla::DefaultServiceOrigin()).error().Text(),
              "缺少 PEMBLET_API_KEY 环境变量");
  }
  base::Result<quilla::Client> c = newMonitorClient(" wrong_prefix_key ", quilla::DefaultServiceOrigin());
  ASSERT_FALSE(c);
  // The trimmed key reaches NewClient, whose own error comes back unchanged.
  EXPECT_EQ(c.error().Text(), quilla::NewClient("wrong_prefix_key").error().Text());
}

// What the service receives shows the client's settings: the origin given
// (whatever PEMBLET_API_URL says), the trimmed key, the monitor's user agent
// and three retries.
TEST(NewMonitorClientTest, FixedSettingsSeenByTheService) {
  standin::Server srv;
  ASSERT_TRUE(srv.Ok()) << srv.BindError();
  // Four 503 replies: one for the first attempt and one for each of the three retries.
  srv.Script({{503}, {503}, {503}, {503}});
  // PEMBLET_API_URL points elsewhere, yet every request reaches srv, so the client uses only the
  // origin argument.
  ScopedEnv url("PEMBLET_API_URL", "http://127.0.0.1:1");
  // The leading space and trailing newline must be trimmed off before the key is sent.
  base::Result<quilla::Client> c = newMonitorClient(" " + testkit::TestKey() + "\n", srv.URL());
  ASSERT_TRUE(c) << c.error().Text();
  monitorConfig config;
  config.RecipientAccount = "1234567890";
  const base::Error err = sendToMonitorRecipients(base::Context::Background(), *c, config,
                                                  {"", "t", "b", "", {}});
  // A 503 with no body is reported with its status text.
  EXPECT_EQ(err.Text(), "接收人 1234567890: quilla: API error (503): Service Unavailable");
  const std::vector<standin::Request> reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 4u);  // the first attempt and three retries
  for (const standin::Request& r : reqs) {
    EXPECT_EQ(r.path, "/ingest/v1/messages");
    // The header carries the trimmed key.
    EXPECT_EQ(r.Header("X-API-Key"), testkit::TestKey());
    EXPECT_EQ(r.Header("User-Agent"), "pemblet-monitor/" + std::string(pemblet::version));
  }
}

}  // namespace
}  // namespace pemblet::monitor
