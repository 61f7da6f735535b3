// The HTTP probe against loopback servers.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>

#include "monitor/probes.h"
#include "testkit/peers.h"

namespace pemblet::monitor {
namespace {

using base::kSecond;
using base::kMillisecond;

// Answers /status/<code> with that code, /redirect with a 302 to /status/200,
// /loop with a 302 to itself, and notes the last User-Agent it saw.
class StatusServer {
 public:
  // Routes are registered before binding; the pattern's capture group supplies the status to
  // answer with.
  StatusServer() {
    svr_.Get(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on the server's thread while UserAgent is read from the test's thread,
        // so both go through mu_.
        std::lock_guard lock(mu_);
        user_agent_ = req.get_header_value("User-Agent");
      }
      // matches[1] holds the captured digits, so /status/503 answers 503.
      res.status = std::stoi(req.matches[1]);
    });
    svr_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/status/200");
    });
    svr_.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/loop");
    });
    // Binding to any free loopback port lets tests run side by side; listen_after_bind blocks
    // until stop, hence its own thread.
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  // stop must come first: it makes listen_after_bind return, without which join would wait
  // forever.
  ~StatusServer() {
    svr_.stop();
    thread_.join();
  }
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string UserAgent() {
    std::lock_guard lock(mu_);
    return user_agent_;
  }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::string user_agent_;
};

// expected 0 leaves the probe's default rule, where any status from 200 to 399 is healthy.
checkConfig httpCheck(std::string url, int64_t expected = 0, base::Duration timeout = 10 * kSecond) {
  checkConfig c;
  c.Name = "web";
  c.Type = "http";
  c.Target = std::move(url);
  c.Timeout.value = timeout;
  c.ExpectedStatus = expected;
  return c;
}

TEST(CheckHTTP, StatusRules) {
  StatusServer srv;
  // A negative expected status counts like 0, since only a value above 0 is compared exactly, so
  // 400 fails by the default rule; /redirect is judged on the 200 reached after following the 302.
  struct Case {
    std::string path;
    int64_t expected;
    bool healthy;
    std::string text;
  } cases[] = {
      {"/status/200", 0, true, "HTTP 200"},
      {"/status/204", 0, true, "HTTP 204"},
      {"/status/399", 0, true, "HTTP 399"},
      {"/status/404", 0, false, "HTTP 404"},
      {"/status/503", 0, false, "HTTP 503"},
      {"/status/400", -1, false, "HTTP 400"},
      {"/status/201", 200, false, "HTTP 201，预期 200"},
      {"/status/503", 503, true, "HTTP 503"},
      {"/status/200", 204, false, "HTTP 200，预期 204"},
      {"/redirect", 0, true, "HTTP 200"},
  };
  for (const Case& c : cases) {
    auto r = checkHTTP(base::Context::Background(), httpCheck(srv.URL(c.path), c.expected));
    EXPECT_EQ(r.ok(), c.healthy) << c.path << " " << c.expected;
    EXPECT_EQ(r.ok() ? r.value() : r.error().Text(), c.text) << c.path << " " << c.expected;
  }
  // The /redirect handler records nothing, so the last header seen comes from the followed request
  // to /status/200, which shows the User-Agent is sent on redirects too.
  EXPECT_EQ(srv.UserAgent(), monitorUserAgent());
  EXPECT_EQ(monitorUserAgent().rfind("pemblet-monitor/", 0), 0u);
}

TEST(CheckHTTP, SendingFailures) {
  StatusServer srv;
  // /loop points at itself, so the client stops at its redirect limit, and the error text names
  // "10 redirects".
  auto loop = checkHTTP(base::Context::Background(), httpCheck(srv.URL("/loop")));
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().Text().rfind("HTTP 请求失败: ", 0), 0u) << loop.error().Text();
  EXPECT_NE(loop.error().Text().find("10 redirects"), std::string::npos) << loop.error().Text();

  // Only the prefix is checked for the refused connection; the rest of the text is left to the
  // client.
  testkit::RefusedPort refused_port;
  const std::string refused = refused_port.URL() + "/";
  auto r = checkHTTP(base::Context::Background(), httpCheck(refused));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("HTTP 请求失败: ", 0), 0u) << r.error().Text();
}

TEST(CheckHTTP, NoHeadWithinTheTimeout) {
  // The server accepts and never writes, so no head arrives and the check's 300 ms timeout ends
  // the request.
  testkit::RawServer silent([](testkit::RawConnection& c) { c.WaitForStop(); });
  auto r = checkHTTP(base::Context::Background(), httpCheck(silent.URL() + "/", 0, 300 * kMillisecond));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("HTTP 请求失败: ", 0), 0u) << r.error().Text();
}

TEST(CheckHTTP, ContextEndStopsTheRequest) {
  testkit::RawServer silent([](testkit::RawConnection& c) { c.WaitForStop(); });
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // The context has already ended while the timeout is 60 s, so the failure comes from the context
  // and is still Canceled beneath the prefix.
  auto r = checkHTTP(ctx, httpCheck(silent.URL() + "/", 0, 60 * kSecond));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("HTTP 请求失败: ", 0), 0u) << r.error().Text();
  EXPECT_TRUE(r.error().Is(base::Canceled())) << r.error().Text();
}

TEST(CheckHTTP, TargetThatIsNotAURLIsReportedWithoutPrefix) {
  // The space in the host and the non-numeric port make ParseURL fail; addHTTPCheck hands that
  // error on unwrapped, so the text starts with the parser's "parse ".
  auto r = checkHTTP(base::Context::Background(), httpCheck("http://exa mple.com:x/"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("parse ", 0), 0u) << r.error().Text();
}

}  // namespace
}  // namespace pemblet::monitor
