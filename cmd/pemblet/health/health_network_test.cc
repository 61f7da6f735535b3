// pemblet health against peers that misbehave: a resolver that hangs or
// fails (the getaddrinfo stub), names on redirects and behind TLS, and
// replies whose heads are crafted byte for byte.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "standin.h"
#include "testkit/peers.h"
#include "testkit/process.h"
#include "testkit/resolver_stub.h"
#include "testkit/temp_files.h"
#include "testkit/tls_certs.h"

namespace pemblet {
namespace {

using namespace std::chrono_literals;
using testkit::Env;
using testkit::RunResult;

// Every lookup goes to the stub: a hung one ends with the command's time
// limit, a failed one is reported, and each redirect hop is looked up anew.
TEST(HealthLookup, NamesGoThroughTheSystemResolverUnderTheTimeLimit) {
  standin::Server srv;
  ASSERT_TRUE(srv.Ok());
  const std::string port = std::to_string(srv.Port());
  struct Case {
    std::string name;
    std::string rules;
    std::string api_host;
    std::vector<standin::Reply> replies;
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> looked_up;  // as often as each was asked for
  };
  const std::string hung_url = "http://slow.example:" + port + "/healthz";
  const std::vector<Case> cases = {
      {"Mapped", "api.example=127.0.0.1", "api.example", {}, 0, "服务状态：ok\n", "",
       {"api.example"}},
      {"FirstAddressRefused", "api.example=127.0.0.2|127.0.0.1", "api.example", {}, 0,
       "服务状态：ok\n", "", {"api.example"}},
      {"Hung", "slow.example=hang", "slow.example", {}, 1, "", "context deadline exceeded\n",
       {"slow.example"}},
      {"Failed", "gone.example=fail", "gone.example", {}, 1, "",
       "quilla: request failed: Get \"http://gone.example:" + port +
           "/healthz\": lookup gone.example: Name or service not known\n",
       {"gone.example", "gone.example"}},
      {"RedirectHopLookedUp", "api.example=127.0.0.1,other.example=127.0.0.1", "api.example",
       {{302, "", {{"Location", "http://other.example:" + port + "/healthz"}}}}, 0,
       "服务状态：ok\n", "", {"api.example", "other.example"}},
      {"RedirectToHungName", "api.example=127.0.0.1,slow.example=hang", "api.example",
       {{307, "", {{"Location", hung_url}}}}, 1, "", "context deadline exceeded\n",
       {"api.example", "slow.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    Env env = testkit::BaseEnv();
    testkit::UseResolverStub(env, c.rules, dir.Join("lookups"));
    srv.Script(c.replies);
    RunResult r = testkit::RunPemblet(
        "health", {"--api-url", "http://" + c.api_host + ":" + port, "--timeout", "2s"}, env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(testkit::LookedUpNames(dir.Join("lookups")), c.looked_up);
  }
}

// A TLS server known by a name: the name resolved here is still the one the
// certificate is checked against.
TEST(HealthLookup, CertificateIsCheckedAgainstTheName) {
  testkit::TestCertificates certs("DNS:api.example");
  ASSERT_TRUE(certs.Ok());
  httplib::SSLServer svr(certs.CertFile().c_str(), certs.KeyFile().c_str());
  ASSERT_TRUE(svr.is_valid());
  svr.Get("/healthz", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  const int port = svr.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&svr] { svr.listen_after_bind(); });

  Env env = testkit::BaseEnv();
  env["SSL_CERT_FILE"] = certs.CAFile();
  testkit::UseResolverStub(env, "api.example=127.0.0.1,wrong.example=127.0.0.1");
  const std::string suffix = ":" + std::to_string(port);
  RunResult good =
      testkit::RunPemblet("health", {"--api-url", "https://api.example" + suffix}, env);
  RunResult wrong = testkit::RunPemblet(
      "health", {"--api-url", "https://wrong.example" + suffix, "--timeout", "5s"}, env);
  svr.stop();
  serving.join();

  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "服务状态：ok\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err.rfind("quilla: request failed: Get \"https://wrong.example" + suffix +
                                "/healthz\": ",
                            0),
            0u)
      << wrong.err;
  EXPECT_NE(wrong.err.find("wrong.example'"), std::string::npos) << wrong.err;
}

// Reply heads crafted byte for byte: a status line is taken only where a
// reply begins.
TEST(HealthReplyHead, StatusLineOnlyWhereAReplyBegins) {
  testkit::RawServer elsewhere([](testkit::RawConnection& c) {
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{\"status\":\"hijack\"}\n");
  });
  const std::string ok_body = "{\"status\":\"ok\"}";
  const std::string length = "Content-Length: " + std::to_string(ok_body.size()) + "\r\n";
  struct Case {
    std::string name;
    std::string reply;
  };
  // libcurl itself refuses a header or trailer line without a colon, so
  // each crafted line has one.
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nf\r\n" + ok_body + "\r\n0\r\n";
  const std::vector<Case> cases = {
      {"InterimAmongHeaders",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nHTTP/1.1 100 Continue: x\r\n" +
           length + "\r\n" + ok_body},
      {"RedirectAmongHeaders", "HTTP/1.1 200 OK\r\nHTTP/1.1 302 Found: x\r\nLocation: " +
                                   elsewhere.URL() + "/healthz\r\n" + length + "\r\n" + ok_body},
      {"InterimInTrailer", chunked + "HTTP/1.1 100 Continue: x\r\n\r\n"},
      {"RedirectInTrailer",
       chunked + "HTTP/1.1 302 Found: x\r\nLocation: " + elsewhere.URL() + "/healthz\r\n\r\n"},
      {"ErrorInTrailer", chunked + "HTTP/1.1 503 Service Unavailable: x\r\nRetry-After: 0\r\n\r\n"},
      {"InterimReplyFirst",
       "HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\nHTTP/1.1 200 OK\r\n" + length + "\r\n" +
           ok_body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::RawServer raw([&c](testkit::RawConnection& conn) { conn.Write(c.reply); });
    RunResult r = testkit::RunPemblet("health", {"--api-url", raw.URL()}, testkit::BaseEnv());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "服务状态：ok\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(raw.Accepted(), 1u);
  }
  EXPECT_EQ(elsewhere.Accepted(), 0u);
}

TEST(HealthReplyHead, HugeHeaderLineIsNamed) {
  testkit::RawServer raw([](testkit::RawConnection& c) {
    c.Write("HTTP/1.1 200 OK\r\nX-Padding: " + std::string(100 * 1024, 'a') +
            "\r\nContent-Length: 15\r\n\r\n{\"status\":\"ok\"}");
  });
  RunResult r = testkit::RunPemblet("health", {"--api-url", raw.URL()}, testkit::BaseEnv());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quilla: request failed: Get \"" + raw.URL() +
                       "/healthz\": reply header too large (a header line longer than 100 "
                       "KiB)\n");
}

}  // namespace
}  // namespace pemblet
