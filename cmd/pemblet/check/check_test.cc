// pemblet check, run as a child process: output lines, JSON, exit statuses,
// and the summary that -notify sends to the stand-in of the service.
#include "check/check.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json_reader.h"
#include "base/text.h"
#include "standin.h"
#include "testkit/build_origin.h"
#include "testkit/process.h"
#include "testkit/resolver_stub.h"
#include "testkit/temp_files.h"
#include "testkit/test_key.h"
#include "testkit/tls_certs.h"

namespace pemblet {
namespace {

using testkit::Env;
using testkit::RunResult;

// Answers /ok with 200 and /down with 503.
class WebServer {
 public:
  WebServer() {
    svr_.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    svr_.Get("/down", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~WebServer() {
    svr_.stop();
    thread_.join();
  }
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int Port() const { return port_; }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
};

RunResult runCheck(const std::vector<std::string>& args, const Env& env) {
  return testkit::RunPemblet("check", args, env);
}

// A configuration whose checks are `checks` (JSON objects) and recipients
// `recipients` (a JSON array).
std::string config(const std::vector<std::string>& checks, const std::string& recipients = "[]") {
  std::string doc = R"({"recipient_accounts":)" + recipients + R"(,"checks":[)";
  for (size_t i = 0; i < checks.size(); ++i) doc += (i ? "," : "") + checks[i];
  return doc + "]}";
}

std::string httpCheck(const std::string& name, const std::string& url) {
  return R"({"name":")" + name + R"(","type":"http","target":")" + url + R"("})";
}

// Started under a hard limit of open files below what its checks need,
// check says so on standard error, once, and runs them; under one that
// suffices, it says nothing.
TEST(CheckCommand, SaysWhenTheOpenFileLimitIsTooLowForTheChecks) {
  testkit::TempDir dir;
  auto run = [&dir](int count) {
    std::vector<std::string> checks;
    for (int i = 0; i < count; ++i) {
      checks.push_back(R"({"name":"f)" + std::to_string(i) +
                       R"(","type":"file","path":"/etc/hostname"})");
    }
    const std::string path = dir.WriteFile(std::to_string(count) + ".json", config(checks));
    return testkit::Run({"prlimit", "--nofile=200:200", testkit::PembletBinary(), "check",
                         "--json", "--config", path},
                        testkit::BaseEnv());
  };
  RunResult low = run(150);
  EXPECT_EQ(low.status, 0) << low.err;
  EXPECT_EQ(low.err, "打开文件数上限为 200，低于 150 个检查项所需的 214，部分检查可能失败\n");
  EXPECT_NE(low.out.find("\"healthy\":true"), std::string::npos) << low.out;

  RunResult enough = run(100);
  EXPECT_EQ(enough.status, 0) << enough.err;
  EXPECT_EQ(enough.err, "");
}

TEST(CheckCommand, UsageErrors) {
  testkit::TempDir dir;
  const Env env = testkit::BaseEnv();
  RunResult pos = runCheck({"extra"}, env);
  EXPECT_EQ(pos.status, 2);
  EXPECT_EQ(pos.err, "check 不接受位置参数\n");
  EXPECT_EQ(pos.out, "");

  RunResult help = runCheck({"-h"}, env);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err.rfind("用法：pemblet check [选项]\n", 0), 0u) << help.err;
  for (const char* opt : {"-config", "-json", "-notify", "监控配置文件", "输出 JSON",
                          "检查失败时发送一条汇总消息"}) {
    EXPECT_NE(help.err.find(opt), std::string::npos) << opt;
  }

  RunResult bad = runCheck({"--bogus"}, env);
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("用法：pemblet check [选项]"), std::string::npos) << bad.err;

  RunResult missing = runCheck({"--config", dir.Join("none.json")}, env);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err.rfind("读取监控配置失败: ", 0), 0u) << missing.err;
  EXPECT_EQ(missing.out, "");

  const std::string invalid = dir.WriteFile("bad.json", R"({"checks":[]})");
  RunResult inv = runCheck({"--config", invalid}, env);
  EXPECT_EQ(inv.status, 2);
  EXPECT_EQ(inv.err, "至少需要配置一个 checks 项\n");
}

TEST(CheckCommand, TextLinesAndStatus) {
  WebServer web;
  testkit::TempDir dir;
  const std::string healthy = dir.WriteFile("a.json", config({httpCheck("首页", web.URL("/ok"))}));
  RunResult ok = runCheck({"-config", healthy}, testkit::BaseEnv());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(ok.out.rfind("[正常] http     首页：HTTP 200 (", 0), 0u) << ok.out;
  EXPECT_EQ(ok.out.substr(ok.out.size() - 4), "ms)\n") << ok.out;

  const std::string mixed = dir.WriteFile(
      "b.json", config({httpCheck("down", web.URL("/down")),
                        R"({"name":"gone","type":"file","path":")" + dir.Join("none") + R"("})",
                        httpCheck("up", web.URL("/ok"))}));
  RunResult r = runCheck({"--config=" + mixed}, testkit::BaseEnv());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  for (size_t at = 0; at < r.out.size();) {
    const size_t nl = r.out.find('\n', at);
    lines.push_back(r.out.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0].rfind("[异常] http     down：HTTP 503 (", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("[异常] file     gone：文件不可访问: stat ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("[正常] http     up：HTTP 200 (", 0), 0u) << lines[2];
}

TEST(CheckCommand, JSONIsOneLine) {
  WebServer web;
  testkit::TempDir dir;
  const std::string path = dir.WriteFile(
      "c.json", config({httpCheck("b<1>", web.URL("/ok")), httpCheck("a&2", web.URL("/down"))}));
  RunResult r = runCheck({"--config", path, "--json"}, testkit::BaseEnv());
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  EXPECT_EQ(r.out.rfind(R"({"results":[{"name":"b\u003c1\u003e","type":"http","healthy":true,)"
                        R"("detail":"HTTP 200","duration_ms":)",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find(R"({"name":"a\u00262","type":"http","healthy":false,"detail":"HTTP 503",)"),
            std::string::npos)
      << r.out;
  auto doc = base::json::Parse(r.out);
  ASSERT_TRUE(doc.ok()) << doc.error().Text();
  const auto& results = (*doc)["results"];
  ASSERT_EQ(results.size(), 2u);
  for (const auto& one : results) {
    ASSERT_TRUE(one["checked_at"].is_string());
    ASSERT_TRUE(one["duration_ms"].is_number_integer());
    EXPECT_EQ(one.size(), 6u);
  }
}

// The dns, tcp and http checks look names up through the system resolver
// (here the getaddrinfo stub): a name that does not resolve is reported, and
// a lookup that hangs is cut at the check's timeout. The http checks run
// together, so a hung lookup there must hold up none of the others.
TEST(CheckCommand, NamesGoThroughTheSystemResolver) {
  WebServer web;
  testkit::TempDir dir;
  const std::string port = std::to_string(web.Port());
  struct Case {
    std::string type, target, timeout;
    bool healthy;
    std::string detail;
  };
  const Case cases[] = {
      {"dns", "both.example", "5s", true, "解析到 127.0.0.1, ::1"},
      {"dns", "gone.example", "5s", false,
       "DNS 解析失败: lookup gone.example: Name or service not known"},
      {"dns", "empty.example", "5s", false, "DNS 没有返回地址"},
      {"dns", "slow.example", "1s", false,
       "DNS 解析失败: lookup slow.example: context deadline exceeded"},
      {"tcp", "api.example:" + port, "5s", true, "TCP 端口可连接"},
      {"tcp", "gone2.example:" + port, "5s", false,
       "TCP 连接失败: dial tcp: lookup gone2.example: Name or service not known"},
      {"tcp", "slow2.example:" + port, "1s", false,
       "TCP 连接失败: dial tcp: lookup slow2.example: context deadline exceeded"},
      {"http", "http://web.example:" + port + "/ok", "5s", true, "HTTP 200"},
      {"http", "http://web.example:" + port + "/down", "5s", false, "HTTP 503"},
      {"http", "http://gone3.example:" + port + "/ok", "5s", false,
       "HTTP 请求失败: Get \"http://gone3.example:" + port +
           "/ok\": lookup gone3.example: Name or service not known"},
      {"http", "http://slow3.example:" + port + "/ok", "1s", false,
       "HTTP 请求失败: Get \"http://slow3.example:" + port + "/ok\": context deadline exceeded"},
  };
  std::vector<std::string> checks;
  for (const Case& c : cases) {
    checks.push_back(R"({"name":")" + c.target + R"(","type":")" + c.type + R"(","target":")" +
                     c.target + R"(","timeout":")" + c.timeout + R"("})");
  }
  const std::string path = dir.WriteFile("names.json", config(checks));
  Env env = testkit::BaseEnv();
  testkit::UseResolverStub(
      env, "both.example=127.0.0.1|::1,api.example=127.0.0.1,empty.example=none,slow.example=hang,"
      "slow2.example=hang,web.example=127.0.0.1,slow3.example=hang",
      dir.Join("lookups"));

  RunResult r = runCheck({"--config", path, "--json"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  auto doc = base::json::Parse(r.out);
  ASSERT_TRUE(doc.ok()) << r.out;
  const auto& results = (*doc)["results"];
  ASSERT_EQ(results.size(), std::size(cases)) << r.out;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].target);
    EXPECT_EQ(results[i]["healthy"], cases[i].healthy);
    EXPECT_EQ(results[i]["detail"], cases[i].detail);
  }
  std::vector<std::string> names = testkit::LookedUpNames(dir.Join("lookups"));
  std::sort(names.begin(), names.end());
  // Two checks of one name at once may share a lookup.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"api.example", "both.example", "empty.example",
                                             "gone.example", "gone2.example", "gone3.example",
                                             "slow.example", "slow2.example", "slow3.example",
                                             "web.example"}));
}

// Text that the configuration or the file system chose reaches the text
// lines with its controls escaped; the JSON form carries it in JSON escapes
// as ever.
TEST(CheckCommand, ChosenTextIsEscapedInTextLines) {
  testkit::TempDir dir;
  const std::string path = dir.WriteFile(
      "hostile.json",
      config({R"({"name":"file","type":"file","path":")" + dir.Join(R"(gone\u001b[2J\u0007)") +
              R"("})"}));
  RunResult text = runCheck({"--config", path}, testkit::BaseEnv());
  RunResult json = runCheck({"--config", path, "--json"}, testkit::BaseEnv());

  EXPECT_EQ(text.status, 1);
  for (const char c : text.out) {
    const auto b = static_cast<unsigned char>(c);
    const bool control = (b < 0x20 && c != '\n') || b == 0x7f;
    ASSERT_FALSE(control) << "a raw control in " << text.out;
  }
  EXPECT_NE(text.out.find("[异常] file     file：文件不可访问: stat " + dir.Join("gone\\x1b[2J\\a") +
                          ": No such file or directory ("),
            std::string::npos)
      << text.out;

  EXPECT_EQ(json.status, 1);
  auto doc = base::json::Parse(json.out);
  ASSERT_TRUE(doc.ok()) << json.out;
  EXPECT_EQ((*doc)["results"][0]["detail"],
            "文件不可访问: stat " + dir.Join("gone\x1b[2J\a") + ": No such file or directory");
}

// A server certificate from the trusted CA that names its host only in the
// legacy Common Name is refused by the HTTP and the TLS checks alike, as
// current TLS clients refuse it; so is a TLS target without a host.
TEST(CheckCommand, CommonNameOnlyCertificatesAreRefused) {
  testkit::TestCertificates certs("", "/CN=127.0.0.1");
  ASSERT_TRUE(certs.Ok());
  httplib::SSLServer svr(certs.CertFile().c_str(), certs.KeyFile().c_str());
  ASSERT_TRUE(svr.is_valid());
  svr.Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  const int port = svr.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&svr] { svr.listen_after_bind(); });

  testkit::TempDir dir;
  const std::string target = "127.0.0.1:" + std::to_string(port);
  const std::string path = dir.WriteFile(
      "cn.json", config({httpCheck("web", "https://" + target + "/"),
                         R"({"name":"cert","type":"tls","min_days":1,"target":")" + target + R"("})"}));
  const std::string no_host = dir.WriteFile(
      "nohost.json", config({R"({"name":"cert","type":"tls","min_days":1,"target":":443"})"}));
  Env env = testkit::BaseEnv();
  env["SSL_CERT_FILE"] = certs.CAFile();
  RunResult r = runCheck({"-config", path}, env);
  RunResult refused = runCheck({"-config", no_host}, env);
  svr.stop();
  serving.join();

  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("[异常] http     web：HTTP 请求失败: Get \"https://" + target +
                       "/\": SSL certificate problem: hostname mismatch ("),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[异常] tls      cert：TLS 连接失败: tls: failed to verify certificate: "
                       "IP address mismatch ("),
            std::string::npos)
      << r.out;
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "检查项 \"cert\" 需要 host:port 和大于 0 的 min_days\n");
}

// A path holding a NUL would be cut there by the system, which would then
// look at another file: check refuses the configuration.
TEST(CheckCommand, PathWithNULIsRefused) {
  testkit::TempDir dir;
  const std::string path = dir.WriteFile(
      "nul.json", config({R"({"name":"host","type":"file","path":"/etc/hostname\u0000/x"})"}));
  RunResult r = runCheck({"-config", path}, testkit::BaseEnv());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "检查项 \"host\" 的 path 不能包含 NUL 字符\n");
}

// A limit near the largest double prints in its short form, not as
// hundreds of digits.
TEST(CheckCommand, HugeLimitIsShownShort) {
  testkit::TempDir dir;
  const std::string path = dir.WriteFile(
      "load.json", config({R"({"name":"负载","type":"load","max_value":1e308})"}));
  RunResult r = runCheck({"-config", path}, testkit::BaseEnv());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("[正常] load     负载：1 分钟平均负载 ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("，阈值 1e+308 ("), std::string::npos) << r.out;
}

TEST(CheckCommand, NotifyWithoutFailuresOrKey) {
  WebServer web;
  testkit::TempDir dir;
  const std::string healthy = dir.WriteFile("ok.json", config({httpCheck("up", web.URL("/ok"))}));
  const std::string failing =
      dir.WriteFile("bad.json", config({httpCheck("down", web.URL("/down"))}, R"(["1234567890"])"));
  // All healthy: nothing to send, so no key is needed.
  RunResult quiet = runCheck({"--config", healthy, "--notify"}, testkit::BaseEnv());
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  // A failure and no key: the results first, then the complaint.
  Env blank = testkit::BaseEnv();
  blank["PEMBLET_API_KEY"] = "   ";
  RunResult nokey = runCheck({"--config", failing, "--notify"}, blank);
  EXPECT_EQ(nokey.status, 2);
  EXPECT_EQ(nokey.out.rfind("[异常] http     down：HTTP 503 (", 0), 0u) << nokey.out;
  EXPECT_EQ(nokey.err, "缺少 PEMBLET_API_KEY 环境变量\n");
}

TEST(CheckCommand, NotifySendsTheSummary) {
  testkit::BuildOrigin origin;
  ASSERT_TRUE(origin.Ok()) << origin.Error();
  standin::Server& svc = origin.Server();
  WebServer web;
  testkit::TempDir dir;
  Env env = testkit::BaseEnv();
  origin.Prepare(env);
  env["PEMBLET_API_KEY"] = testkit::TestKey();
  env["PEMBLET_API_URL"] = "http://127.0.0.1:1";  // not used by the monitor client

  // No recipients: nothing is sent.
  const std::string none =
      dir.WriteFile("none.json", config({httpCheck("down", web.URL("/down"))}));
  RunResult r0 = runCheck({"--config", none, "--notify"}, env);
  EXPECT_EQ(r0.status, 1);
  EXPECT_EQ(r0.err, "配置缺少 recipient_accounts\n");
  EXPECT_TRUE(svc.Requests().empty());

  // Two recipients, the first refused by the service: the second still gets
  // the summary, and the failure names the first.
  const std::string two = dir.WriteFile(
      "two.json", config({httpCheck("down", web.URL("/down")), httpCheck("up", web.URL("/ok"))},
                         R"(["1234567890","9876543210"])"));
  svc.Script({standin::Reply{400, R"({"error":{"code":"invalid_recipient","message":"no such recipient"}})"}});
  RunResult r = runCheck({"--config", two, "--notify"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("[异常] http     down：HTTP 503 (", 0), 0u) << r.out;
  EXPECT_EQ(r.err.rfind("接收人 1234567890: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  const auto messages = svc.Messages();
  ASSERT_EQ(messages.size(), 1u);
  auto msg = base::json::Parse(messages[0]);
  ASSERT_TRUE(msg.ok()) << messages[0];
  EXPECT_EQ((*msg)["recipient_account"], "9876543210") << messages[0];
  EXPECT_EQ((*msg)["title"], "[巡检失败] 1 个检查项异常") << messages[0];
  EXPECT_EQ((*msg)["level"], "warning") << messages[0];
}

// A check name from the configuration that holds terminal controls and a
// line feed: escaped and on one line in the text form, exact in the JSON
// form.
TEST(CheckCommand, HostileNamesAreEscapedInTextLinesOnly) {
  WebServer web;
  testkit::TempDir dir;
  const std::string raw = "a\x1b]0;owned\a\r\nforged\u0085b";
  const std::string path = dir.WriteFile(
      "names.json", config({httpCheck(R"(a\u001b]0;owned\u0007\r\nforged\u0085b)", web.URL("/ok"))}));
  RunResult text = runCheck({"--config", path}, testkit::BaseEnv());
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("[正常] http     a\\x1b]0;owned\\a\\r\\nforged\\u0085b：HTTP 200 (", 0), 0u)
      << text.out;
  EXPECT_EQ(text.out.find('\n'), text.out.size() - 1) << text.out;
  RunResult json = runCheck({"--config", path, "--json"}, testkit::BaseEnv());
  EXPECT_EQ(json.status, 0);
  auto doc = base::json::Parse(json.out);
  ASSERT_TRUE(doc.ok()) << json.out;
  EXPECT_EQ((*doc)["results"][0]["name"], raw);
  // JSON escapes the C0 controls; the C1 control is valid JSON text as it is.
  EXPECT_NE(json.out.find(R"("name":"a\u001b]0;owned\u0007\r\nforged)" "\u0085b\""), std::string::npos)
      << json.out;
}

// A check name with the controls that turn the direction of text around
// (a right-to-left override that would show "gnp.exe" as "exe.png", the
// isolates): escaped in the text lines, exact in the JSON form and in the
// summary that reaches the service.
TEST(CheckCommand, BidirectionalControlsInNamesAreEscapedInTextLinesOnly) {
  testkit::BuildOrigin origin;
  ASSERT_TRUE(origin.Ok()) << origin.Error();
  WebServer web;
  testkit::TempDir dir;
  const std::string raw = "web\u202Egnp.exe\u202C \u2066x\u2069 \u200F\u061C";
  const std::string path = dir.WriteFile(
      "bidi.json", config({httpCheck(R"(web\u202egnp.exe\u202c \u2066x\u2069 \u200f\u061c)", web.URL("/down"))},
                          R"(["1234567890"])"));
  Env env = testkit::BaseEnv();
  origin.Prepare(env);
  env["PEMBLET_API_KEY"] = testkit::TestKey();
  RunResult text = runCheck({"--config", path, "--notify"}, env);
  EXPECT_EQ(text.status, 1) << text.err;
  EXPECT_EQ(text.out.rfind("[异常] http     web\\u202egnp.exe\\u202c \\u2066x\\u2069 \\u200f\\u061c：HTTP 503 (", 0),
            0u)
      << text.out;
  for (const char* control : {"\u202E", "\u202C", "\u2066", "\u2069", "\u200F", "\u061C"}) {
    EXPECT_EQ(text.out.find(control), std::string::npos) << text.out;
  }
  const auto messages = origin.Server().Messages();
  ASSERT_EQ(messages.size(), 1u);
  auto msg = base::json::Parse(messages[0]);
  ASSERT_TRUE(msg.ok()) << messages[0];
  EXPECT_NE((*msg)["body"].get<std::string>().find("\n- " + raw + "："), std::string::npos) << messages[0];

  RunResult json = runCheck({"--config", path, "--json"}, testkit::BaseEnv());
  EXPECT_EQ(json.status, 1);
  auto doc = base::json::Parse(json.out);
  ASSERT_TRUE(doc.ok()) << json.out;
  EXPECT_EQ((*doc)["results"][0]["name"], raw);
}

}  // namespace
}  // namespace pemblet
