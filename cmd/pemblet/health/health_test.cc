// pemblet health, run as a child process against the in-process stand-in of
// the service: exact output, exit status and the request on the wire.
#include "health/health.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "build_info/version.h"
#include "quilla/client.h"
#include "standin.h"
#include "testkit/peers.h"
#include "testkit/process.h"
#include "testkit/temp_files.h"
#include "testkit/test_key.h"
#include "testkit/text.h"

namespace pemblet {
namespace {

using namespace std::chrono_literals;
using standin::Reply;
using testkit::Env;
using testkit::RunResult;

const std::string kKey = testkit::TestKey();

Env HealthEnv(const standin::Server& srv) {
  Env env = testkit::BaseEnv();
  env["PEMBLET_API_URL"] = srv.URL();
  return env;
}

std::vector<std::string> Values(const standin::Request& r, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : r.headers) {
    if (base::ToLowerAscii(k) == base::ToLowerAscii(name)) out.push_back(v);
  }
  return out;
}

// A health request: GET, the common headers only, no key, no body.
void ExpectHealthRequest(const standin::Request& r, std::string_view path) {
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, path);
  EXPECT_EQ(r.body, "");
  EXPECT_THAT(Values(r, "User-Agent"), testing::ElementsAre("pemblet-cli/" + std::string(version)));
  EXPECT_THAT(Values(r, "Accept"), testing::ElementsAre("application/json"));
  EXPECT_THAT(Values(r, "Content-Type"), testing::IsEmpty());
  EXPECT_THAT(Values(r, "X-Api-Key"), testing::IsEmpty());
  EXPECT_THAT(Values(r, "X-Idempotency-Key"), testing::IsEmpty());
}

struct Case {
  std::string name;
  std::vector<std::string> args;  // "{URL}" is the stand-in's address
  std::map<std::string, std::optional<std::string>> env;  // nothing: unset
  std::vector<Reply> replies;                             // scripted; none: the default
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> paths;  // the requests that must arrive
};

std::vector<Case> Cases() {
  const std::string hz = "/healthz";
  const std::string badURL = "quilla: invalid base URL: must be an absolute HTTP or HTTPS URL\n";
  const std::string missing = "quilla: decode health response: missing required response fields\n";
  const Reply ok{200, R"({"status":"ok"})", {}, {}, false};
  return {
      {"NoKeyNeeded", {}, {}, {}, 0, "服务状态：ok\n", "", {hz}},
      // A key in the environment is not read: not sent, and not checked.
      {"KeyIgnored", {}, {{"PEMBLET_API_KEY", kKey}}, {}, 0, "服务状态：ok\n", "", {hz}},
      {"NonLiveKeyIgnored", {}, {{"PEMBLET_API_KEY", "sk_test_secret_987"}}, {}, 0,
       "服务状态：ok\n", "", {hz}},
      {"JSON", {"--json"}, {}, {}, 0, "{\"status\":\"ok\"}\n", "", {hz}},
      {"JSONEscaped", {"-json"}, {}, {Reply{200, R"({"status":"a<b>&c","x":1})", {}, {}, false}},
       0, "{\"status\":\"a\\u003cb\\u003e\\u0026c\"}\n", "", {hz}},
      {"TextNotEscaped", {}, {}, {Reply{200, R"({"status":"a<b>&c"})", {}, {}, false}}, 0,
       "服务状态：a<b>&c\n", "", {hz}},
      // The stand-in serves only /healthz itself: the reply is scripted.
      {"APIURLWithPath", {"--api-url", "{URL}/api/"}, {}, {ok}, 0, "服务状态：ok\n", "",
       {"/api/healthz"}},
      {"APIURLFromPaddedEnvironment", {}, {{"PEMBLET_API_URL", "\t{URL}/base// "}}, {ok}, 0,
       "服务状态：ok\n", "", {"/base/healthz"}},
      {"APIURLOptionBeatsEnvironment", {"--api-url", "{URL}"}, {{"PEMBLET_API_URL", "ftp://x"}},
       {}, 0, "服务状态：ok\n", "", {hz}},
      {"TimeoutOption", {"--timeout", "2s"}, {}, {}, 0, "服务状态：ok\n", "", {hz}},
      // Refused before anything is sent.
      {"Positional", {"now"}, {}, {}, 2, "", "health 参数无效\n", {}},
      {"PositionalAfterOptions", {"--json", "--", "x"}, {}, {}, 2, "", "health 参数无效\n", {}},
      {"TimeoutZero", {"--timeout", "0s"}, {}, {}, 2, "", "health 参数无效\n", {}},
      {"TimeoutNegative", {"--timeout=-5s"}, {}, {}, 2, "", "health 参数无效\n", {}},
      {"APIURLFtp", {"--api-url", "ftp://x"}, {}, {}, 2, "", badURL, {}},
      {"APIURLRelative", {"--api-url", "api/"}, {}, {}, 2, "", badURL, {}},
      {"APIURLFromEnvironment", {}, {{"PEMBLET_API_URL", "ftp://x"}}, {}, 2, "", badURL, {}},
      {"APIURLQuery", {"--api-url", "{URL}?q"}, {}, {}, 2, "",
       "quilla: invalid base URL: query parameters and fragments are not supported\n", {}},
      // Failures of the call.
      {"RetriedOnce",
       {},
       {},
       {Reply{503, "", {}, {}, false}},
       0,
       "服务状态：ok\n",
       "",
       {hz, hz}},
      {"TwoFailures",
       {},
       {},
       {Reply{503, "", {{"X-Request-ID", "r-h1"}}, {}, false},
        Reply{503, "", {{"X-Request-ID", "r-h2"}}, {}, false}},
       1,
       "",
       "quilla: API error (503): Service Unavailable（request_id=r-h2）\n",
       {hz, hz}},
      {"TwoFailuresWithoutRequestID",
       {},
       {},
       {Reply{500, "", {{"X-Request-ID", ""}}, {}, false},
        Reply{503, "", {{"X-Request-ID", ""}}, {}, false}},
       1,
       "",
       "quilla: API error (503): Service Unavailable\n",
       {hz, hz}},
      {"NotRetried",
       {},
       {},
       {Reply{404, R"({"error":{"code":"not_found","message":"no such endpoint"}})",
              {{"X-Request-ID", "r-404"}}, {}, false}},
       1,
       "",
       "quilla: API error not_found (404): no such endpoint（request_id=r-404）\n",
       {hz}},
      {"EmptyStatus", {}, {}, {Reply{200, R"({"status":""})", {}, {}, false}}, 1, "", missing,
       {hz}},
      {"MissingStatus", {}, {}, {Reply{200, R"({"state":"ok"})", {}, {}, false}}, 1, "", missing,
       {hz}},
      {"EmptyObject", {"--json"}, {}, {Reply{200, "{}", {}, {}, false}}, 1, "", missing, {hz}},
      {"SlowReply", {"--timeout", "300ms"}, {}, {Reply{200, R"({"status":"ok"})", {}, 30s, false}},
       1, "", "context deadline exceeded\n", {hz}},
      // What the service chooses is shown with its controls and invalid
      // bytes escaped in text, and as JSON escapes it in JSON.
      {"StatusWithControls", {}, {},
       {Reply{200, R"({"status":"\u001b]0;pwn\u0007ok\u0000\u0085\u009b2J\t中文"})", {}, {}, false}}, 0,
       "服务状态：\\x1b]0;pwn\\aok\\x00\\u0085\\u009b2J\\t中文\n", "", {hz}},
      {"StatusWithControlsAsJSON", {"--json"}, {},
       {Reply{200, R"({"status":"\u001b]0;pwn\u0007ok\u0000\u0085"})", {}, {}, false}}, 0,
       "{\"status\":\"\\u001b]0;pwn\\u0007ok\\u0000\u0085\"}\n", "", {hz}},
      {"PlainErrorBodyWithControls", {}, {},
       {Reply{404, "\x1b[2J\xff gone\r \x07", {{"X-Request-ID", "r-\x1b[31m\xc2\x9b"}}, {}, false}}, 1,
       "", "quilla: API error (404): \\x1b[2J\\xff gone\\r \\a（request_id=r-\\x1b[31m\\u009b）\n",
       {hz}},
      {"ErrorReplyWithControls", {}, {},
       {Reply{400, R"({"error":{"code":"bad\u001b[0m","message":"line\nnext\u0007\u009d"}})",
              {{"X-Request-ID", ""}}, {}, false}},
       1, "", "quilla: API error bad\\x1b[0m (400): line\nnext\\a\\u009d\n", {hz}},
  };
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HealthTest : public testing::TestWithParam<Case> {};

TEST_P(HealthTest, ExactOutputAndRequests) {
  const Case& c = GetParam();
  standin::Server srv;
  ASSERT_TRUE(srv.Ok()) << srv.BindError();
  srv.Script(c.replies);
  Env env = HealthEnv(srv);
  testkit::ApplyEnv(env, c.env, "{URL}", srv.URL());
  const std::vector<std::string> args = testkit::FillIn(c.args, "{URL}", srv.URL());

  RunResult r = testkit::RunPemblet("health", args, env);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  std::vector<standin::Request> reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), c.paths.size());
  for (size_t i = 0; i < reqs.size(); ++i) ExpectHealthRequest(reqs[i], c.paths[i]);
  // A retry waits the first backoff step.
  if (reqs.size() == 2) {
    EXPECT_GE(reqs[1].received - reqs[0].received, 240ms);
  }
}

INSTANTIATE_TEST_SUITE_P(Health, HealthTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& p) { return p.param.name; });

// Transport failures are retried once, then reported.
TEST(HealthTransport, ClosedConnectionsRetriedOnce) {
  testkit::RawServer closer(testkit::RawServer::Handler{});
  Env env = testkit::BaseEnv();
  env["PEMBLET_API_URL"] = closer.URL();
  RunResult r = testkit::RunPemblet("health", {}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("quilla: request failed: ", 0), 0u) << r.err;
  EXPECT_EQ(closer.Accepted(), 2u);
}

std::string HealthHelpText(const std::string& apiURL) {
  return "用法：pemblet health [选项]\n"
         "  -api-url string\n"
         "    \t佩布列 API 地址 (default \"" +
         apiURL +
         "\")\n"
         "  -json\n"
         "    \t输出 JSON\n"
         "  -timeout duration\n"
         "    \t健康检查超时时间 (default 5s)\n";
}

TEST(HealthUsage, HelpAndBadOption) {
  const std::string origin(quilla::DefaultServiceOrigin());
  struct UsageCase {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> apiURL;
    int status;
    std::string err;
  };
  const std::vector<UsageCase> cases = {
      {"Help", {"-h"}, std::nullopt, 0, HealthHelpText(origin)},
      {"HelpShowsEnvironment", {"--help"}, " http://127.0.0.1:9 ", 0,
       HealthHelpText("http://127.0.0.1:9")},
      {"BlankEnvironmentIsUnset", {"-help"}, "   ", 0, HealthHelpText(origin)},
      {"UndefinedOption", {"--retries", "2"}, std::nullopt, 2,
       "flag provided but not defined: -retries\n" + HealthHelpText(origin)},
      {"BadTimeout", {"--timeout", "5"}, std::nullopt, 2,
       "invalid value \"5\" for flag -timeout: parse error\n" + HealthHelpText(origin)},
      // A password in the environment's address is not shown.
      {"HelpHidesPassword", {"-h"}, "http://user:secret@127.0.0.1:9/", 0,
       HealthHelpText("http://user:xxxxx@127.0.0.1:9/")},
      {"BadOptionHidesPassword", {"-x"}, "http://user:secret@127.0.0.1:9/", 2,
       "flag provided but not defined: -x\n" + HealthHelpText("http://user:xxxxx@127.0.0.1:9/")},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = testkit::BaseEnv();
    // Should anything be sent to the default origin after all, it goes to
    // a closed loopback port instead.
    testkit::RefusedPort refused;
    env["https_proxy"] = env["HTTPS_PROXY"] = refused.URL();
    if (c.apiURL) env["PEMBLET_API_URL"] = *c.apiURL;
    RunResult r = testkit::RunPemblet("health", c.args, env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// Whether a person's terminal can show `text` safely: valid UTF-8 without
// controls other than the line feed.
testing::AssertionResult TerminalSafe(const std::string& text) {
  if (!testkit::ValidUtf8(text)) return testing::AssertionFailure() << "invalid UTF-8: " << text;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const bool c1 = b == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if ((b < 0x20 && b != '\n') || b == 0x7F || c1) {
      return testing::AssertionFailure() << "control at " << i << ": " << text;
    }
  }
  return testing::AssertionSuccess();
}

// A certificate's subject, echoed in the transport's message, is shown
// escaped.
TEST(HealthHostile, CertificateSubjectShownEscaped) {
  testkit::TempDir dir;
  const std::string cert = dir.Join("cert.pem");
  const std::string key = dir.Join("key.pem");
  const RunResult made = testkit::Run(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=evil\x1b]0;pwn\x07name"},
      testkit::BaseEnv());
  ASSERT_EQ(made.status, 0) << made.err;
  testkit::Process server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key",
                           key, "-www"},
                          testkit::BaseEnv());
  ASSERT_TRUE(server.Started()) << server.StartError();
  const std::optional<std::string> accept = server.WaitForLine(testkit::Process::Stream::kOut, "ACCEPT");
  ASSERT_TRUE(accept) << "openssl s_server did not start";
  const std::string port = accept->substr(accept->rfind(':') + 1);

  Env env = testkit::BaseEnv();
  env["SSL_CERT_FILE"] = cert;  // trusted, but issued for another name
  RunResult r = testkit::RunPemblet("health", {"--api-url", "https://127.0.0.1:" + port}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(TerminalSafe(r.err));
  EXPECT_NE(r.err.find("evil\\x1b]0;pwn\\aname"), std::string::npos) << r.err;
}

// A password in a URL is not shown: neither in a Location that does not
// parse, nor in a proxy setting that libcurl cannot use.
TEST(HealthHostile, PasswordsInURLsHidden) {
  testkit::RawServer redirector([](testkit::RawConnection& c) {
    c.Write("HTTP/1.1 302 Found\r\nLocation: http://user:secret@127.0.0.1:99999/\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
  });
  struct URLCase {
    std::string name;
    std::string apiURL;
    std::map<std::string, std::string> env;
    std::string shown;  // what the message shows in place of the URL
  };
  const std::vector<URLCase> cases = {
      {"Location", redirector.URL(), {}, "\"http://user:xxxxx@127.0.0.1:99999/\""},
      // Not loopback, so the proxy applies; nothing is sent, since the
      // setting is refused before connecting, naming the variable only.
      {"HTTPProxy", "http://0.0.0.0:1", {{"http_proxy", "http://user:secret@127.0.0.1:99999"}},
       ": invalid proxy setting in http_proxy: "},
      {"HTTPSProxyWithoutScheme", "https://0.0.0.0:1",
       {{"HTTPS_PROXY", "user:secret@127.0.0.1:99999"}}, ": invalid proxy setting in HTTPS_PROXY: "},
  };
  for (const URLCase& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = testkit::BaseEnv();
    for (const auto& [k, v] : c.env) env[k] = v;
    RunResult r = testkit::RunPemblet("health", {"--api-url", c.apiURL, "--timeout", "10s"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("quilla: request failed: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
  }
}

// This command reports a JSON result that cannot be written, like send.
TEST(HealthStreams, JSONResultThatCannotBeWritten) {
  standin::Server srv;
  ASSERT_TRUE(srv.Ok());
  RunResult r = testkit::Run(
      {"/bin/sh", "-c", "exec \"$0\" health --json > /dev/full", testkit::PembletBinary()},
      HealthEnv(srv), "", 60s);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("输出结果失败：", 0), 0u) << r.err;
  EXPECT_EQ(srv.Requests().size(), 1u);
}

}  // namespace
}  // namespace pemblet
