// pemblet send where the message and the key could leak: through a proxy,
// over a redirect to clear text, or in a header that cannot be sent.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "standin.h"
#include "testkit/peers.h"
#include "testkit/process.h"
#include "testkit/resolver_stub.h"
#include "testkit/temp_files.h"
#include "testkit/test_key.h"
#include "testkit/tls_certs.h"

namespace pemblet {
namespace {

using testkit::Env;
using testkit::RunResult;

const std::vector<std::string> kMessage = {"--to", "1234567890", "--title", "t", "--body", "b"};

RunResult RunSend(const std::vector<std::string>& args, const Env& env) {
  return testkit::RunPemblet("send", args, env);
}

std::string HttpReply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A configured proxy gets every request except those to loopback, however
// the loopback address is spelt; a name is left to the proxy to look up.
TEST(SendProxy, LoopbackIsDecidedByAddress) {
  standin::Server srv;
  ASSERT_TRUE(srv.Ok());
  std::vector<std::string> seen;  // request lines that reached the proxy
  std::mutex mu;
  testkit::RawServer proxy([&](testkit::RawConnection& c) {
    {
      std::lock_guard lock(mu);
      seen.push_back(c.request().substr(0, c.request().find("\r\n")));
    }
    c.Write(HttpReply(200, R"({"data":{"message_id":"via_proxy","duplicate":false}})"));
  });
  const std::string port = std::to_string(srv.Port());
  const std::string proxy_url = "http://proxy.example:" + std::to_string(proxy.Port());
  struct Case {
    std::string host;
    std::map<std::string, std::string> env;  // added
    bool proxied;
    std::vector<std::string> looked_up;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", {}, false, {}},
      {"127.1", {}, false, {}},
      {"2130706433", {}, false, {}},
      {"0x7f000001", {}, false, {}},
      {"0177.0.0.1", {}, false, {}},
      {"127.0.0.1.", {}, false, {}},
      {"localhost.", {}, false, {}},
      {"LocalHost", {}, false, {}},
      {"api.localhost", {}, false, {}},
      // A name is proxied and looked up by the proxy only; the proxy's own
      // name is looked up here.
      {"api.example", {}, true, {"proxy.example"}},
      {"api.example", {{"no_proxy", "other.example,.example"}}, false, {"api.example"}},
      {"api.example", {{"NO_PROXY", "api.example."}}, false, {"api.example"}},
      {"api.example", {{"no_proxy", "pi.example,127.0.0.0/8"}}, true, {"proxy.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    testkit::TempDir dir;
    Env env = testkit::BaseEnv();
    env["PEMBLET_API_KEY"] = testkit::TestKey();
    env["PEMBLET_API_URL"] = "http://" + c.host + ":" + port;
    for (const char* var : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      env[var] = proxy_url;
    }
    for (const auto& [k, v] : c.env) env[k] = v;
    testkit::UseResolverStub(env, "proxy.example=127.0.0.1,api.example=127.0.0.1",
                             dir.Join("lookups"));
    const size_t before = srv.Requests().size();
    RunResult r = RunSend(kMessage, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::LookedUpNames(dir.Join("lookups")), c.looked_up);
    std::lock_guard lock(mu);
    if (c.proxied) {
      EXPECT_EQ(r.out, "消息已发送：via_proxy\n");
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0], "POST http://" + c.host + ":" + port + "/ingest/v1/messages HTTP/1.1");
      EXPECT_EQ(srv.Requests().size(), before);
    } else {
      EXPECT_EQ(r.out.rfind("消息已发送：", 0), 0u) << r.out;
      EXPECT_EQ(seen, std::vector<std::string>{});
      EXPECT_EQ(srv.Requests().size(), before + 1);
    }
    seen.clear();
  }
}

// An https service that redirects to http: the message and the key are not
// sent again in clear, and the call is not retried.
TEST(SendRedirect, HttpsToHttpIsRefused) {
  testkit::TestCertificates certs;
  ASSERT_TRUE(certs.Ok());
  testkit::RawServer clear([](testkit::RawConnection& c) {
    c.Write(HttpReply(200, R"({"data":{"message_id":"in_clear","duplicate":false}})"));
  });
  httplib::SSLServer svr(certs.CertFile().c_str(), certs.KeyFile().c_str());
  ASSERT_TRUE(svr.is_valid());
  std::atomic<int> requests{0};
  std::atomic<int> status{307};
  svr.Post("/ingest/v1/messages", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.status = status;
    res.set_header("Location", clear.URL() + "/ingest/v1/messages");
  });
  const int port = svr.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&svr] { svr.listen_after_bind(); });

  const std::string origin = "https://127.0.0.1:" + std::to_string(port);
  Env env = testkit::BaseEnv();
  env["PEMBLET_API_KEY"] = testkit::TestKey();
  env["PEMBLET_API_URL"] = origin;
  env["SSL_CERT_FILE"] = certs.CAFile();
  for (int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    status = code;
    requests = 0;
    RunResult r = RunSend(kMessage, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quilla: request failed: Post \"" + origin +
                         "/ingest/v1/messages\": redirect from https to http refused: \"" +
                         clear.URL() + "/ingest/v1/messages\"\n");
    EXPECT_EQ(requests, 1);
  }
  svr.stop();
  serving.join();
  EXPECT_EQ(clear.Accepted(), 0u);
}

// A key that cannot travel in a header fails before anything is sent, and
// is not shown.
TEST(SendKey, UnsendableKeyFailsAtOnce) {
  standin::Server srv;
  ASSERT_TRUE(srv.Ok());
  for (const char* inner : {"\n", "\r", "\x01", "\x1b[2J", "\x7f"}) {
    SCOPED_TRACE(base::Quote(inner));
    Env env = testkit::BaseEnv();
    env["PEMBLET_API_URL"] = srv.URL();
    env["PEMBLET_API_KEY"] = testkit::TestKey() + inner + "secret";
    RunResult r = RunSend(kMessage, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quilla: create request: invalid header field value for \"X-Api-Key\"\n");
    EXPECT_EQ(r.err.find("secret"), std::string::npos);
  }
  EXPECT_EQ(srv.Requests().size(), 0u);
}

}  // namespace
}  // namespace pemblet
