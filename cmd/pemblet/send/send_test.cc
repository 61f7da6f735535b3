// pemblet send, run as a child process against the in-process stand-in of
// the service: exact output, exit status and the request on the wire.
#include "send/send.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text.h"
#include "build_info/version.h"
#include "quilla/client.h"
#include "standin.h"
#include "testkit/peers.h"
#include "testkit/process.h"
#include "testkit/test_key.h"
#include "testkit/text.h"
#include "testkit/wait.h"

namespace pemblet {
namespace {

using namespace std::chrono_literals;
using standin::Reply;
using testkit::Env;
using testkit::RunResult;

// The key every send uses unless a case changes PEMBLET_API_KEY. RunSendRedirected also checks
// that it never appears in output.
const std::string kKey = testkit::TestKey();

// The path the client posts to, appended to the base URL's own path.
constexpr std::string_view kMessagesPath = "/ingest/v1/messages";
// A minimal success reply. Its id, msg_fixed, appears in the expected text output.
const std::string kFixedReply = R"({"data":{"message_id":"msg_fixed","duplicate":false}})";
// 1 MiB, which is both the cap on standard input and the cap on a reply.
constexpr size_t kMiB = 1 << 20;

// Every request must carry this User-Agent.
std::string UserAgent() { return "pemblet-cli/" + std::string(version); }

// The environment of a send: the key and the stand-in's address.
Env SendEnv(const standin::Server& srv) {
  // BaseEnv, with the test key and the standin server's address added.
  Env env = testkit::BaseEnv();
  env["PEMBLET_API_KEY"] = kKey;
  env["PEMBLET_API_URL"] = srv.URL();
  return env;
}

// Whether k is a key the client generated: the fixed prefix followed by exactly 32 lowercase hex
// digits. It is used wherever a case supplies no key.
bool IsGeneratedKey(std::string_view k) {
  constexpr std::string_view prefix = "vessrin-";
  // The length check runs first, so a key of any other length fails before its characters are
  // looked at.
  if (k.size() != prefix.size() + 32 || k.substr(0, prefix.size()) != prefix) return false;
  for (char c : k.substr(prefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// All values of a header, names compared without regard to case.
std::vector<std::string> Values(const standin::Request& r, std::string_view name) {
  // Every spelling of the name is collected, so a header sent twice yields two values.
  std::vector<std::string> out;
  for (const auto& [k, v] : r.headers) {
    if (base::ToLowerAscii(k) == base::ToLowerAscii(name)) out.push_back(v);
  }
  return out;
}

// The header is sent once, under its canonical name, with this value.
void ExpectHeader(const standin::Request& r, const std::string& name, const std::string& value) {
  // ElementsAre(value) requires exactly one value across all spellings. The loop then requires one
  // header to use the exact name given.
  EXPECT_THAT(Values(r, name), testing::ElementsAre(value)) << name;
  bool canonical = false;
  for (const auto& [k, v] : r.headers) canonical = canonical || k == name;
  EXPECT_TRUE(canonical) << name << " not sent in canonical form";
}

// Checks a message request and returns its idempotency key.
std::string ExpectMessageRequest(const standin::Request& r, std::string_view path,
                                 std::string_view body, const std::string& key = kKey) {
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, path);
  EXPECT_EQ(r.body, body);
  ExpectHeader(r, "User-Agent", UserAgent());
  ExpectHeader(r, "Accept", "application/json");
  ExpectHeader(r, "Content-Type", "application/json");
  ExpectHeader(r, "X-Api-Key", key);
  // Any count of idempotency headers other than one fails. An empty string is returned when none
  // came, so callers can still compare.
  std::vector<std::string> idem = Values(r, "X-Idempotency-Key");
  EXPECT_EQ(idem.size(), 1u);
  return idem.empty() ? "" : idem[0];
}

// Builds the expected request body by plain concatenation, without escaping, so callers pass text
// already in its encoded form. Members come in the order recipient_account, title, body, level.
std::string Body(std::string_view title, std::string_view body, std::string_view level = "info",
                 std::string_view account = "1234567890") {
  return R"({"recipient_account":")" + std::string(account) + R"(","title":")" +
         std::string(title) + R"(","body":")" + std::string(body) + R"(","level":")" +
         std::string(level) + R"("})";
}

// ---------------------------------------------------------------------------
// Refusals: nothing reaches the service.

struct RefusalCase {
  std::string name;
  std::vector<std::string> args;
  // Changes to the environment; nothing means "unset". "{URL}" is the
  // stand-in's address.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdinData;
  // The expected exit status: 2 for option and set-up errors, 1 for refusals by the library.
  int status;
  std::string err;
};

// n bytes of 'k', used for an idempotency key one byte over the 200-byte limit.
std::string TooLong(size_t n) { return std::string(n, 'k'); }

// Metadata whose compact, escaped form is `size` bytes: each "<" takes six
// bytes on the wire, so the limit is measured on the encoded form.
std::string MetadataOfEncodedSize(size_t size) {
  // With 10000 "<" at six encoded bytes each, plus the 8 bytes of {"k":""}, the rest is filled
  // with 'x'. For size 65537 that is 65537 - 8 - 60000 = 5529 'x'.
  constexpr size_t kAngles = 10000;
  const size_t plain = size - 8 - 6 * kAngles;  // {"k":"..."}
  return R"({"k":")" + std::string(kAngles, '<') + std::string(plain, 'x') + R"("})";
}
std::string EncodedMetadata(size_t size) {
  constexpr size_t kAngles = 10000;
  std::string angles;
  for (size_t i = 0; i < kAngles; ++i) angles += "\\u003c";
  return R"({"k":")" + angles + std::string(size - 8 - 6 * kAngles, 'x') + R"("})";
}

std::vector<RefusalCase> RefusalCases() {
  const std::vector<std::string> ok = {"--to", "1234567890", "--title", "t", "--body", "b"};
  // The working arguments with more options appended, so each case differs from a good send in one
  // way only.
  auto with = [&ok](std::vector<std::string> more) {
    std::vector<std::string> args = ok;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Expected error texts shared by several cases.
  const std::string badURL = "quilla: invalid base URL: must be an absolute HTTP or HTTPS URL\n";
  const std::string queryURL =
      "quilla: invalid base URL: query parameters and fragments are not supported\n";
  const std::string retriesErr = "quilla: invalid max retries: must be between 0 and 10\n";
  const std::string bodyErr = "quilla: invalid body: must contain 1 to 10000 characters\n";
  const std::string recipientErr =
      "quilla: invalid recipient account: must be a 10-digit Quilla account\n";
  // The status-2 cases follow runSend's order of checks, so each one shows which check comes
  // first.
  return {
      // Set-up errors, status 2, in the order they are tested.
      {"PositionalBeatsMissingKey", with({"word"}), {{"PEMBLET_API_KEY", std::nullopt}}, "", 2,
       "send 不接受位置参数\n"},
      {"PositionalAfterDoubleDash", with({"--", "--json"}), {}, "", 2, "send 不接受位置参数\n"},
      {"MissingKey", ok, {{"PEMBLET_API_KEY", std::nullopt}}, "", 2,
       "缺少 PEMBLET_API_KEY 环境变量\n"},
      {"BlankKey", ok, {{"PEMBLET_API_KEY", " \t "}}, "", 2, "缺少 PEMBLET_API_KEY 环境变量\n"},
      {"TimeoutZero", with({"--timeout", "0s"}), {}, "", 2, "--timeout 必须大于 0\n"},
      {"TimeoutNegative", with({"--timeout=-1s"}), {}, "", 2, "--timeout 必须大于 0\n"},
      {"TimeoutZeroBeforeStdin",
       {"--to", "1234567890", "--title", "t", "--body", "-", "--timeout", "0"}, {}, "text", 2,
       "--timeout 必须大于 0\n"},
      {"MetadataArray", with({"--metadata", "[1]"}), {}, "", 2,
       "--metadata 无效：json: cannot decode array into an object\n"},
      {"MetadataNumber", with({"--metadata", "42"}), {}, "", 2,
       "--metadata 无效：json: cannot decode number into an object\n"},
      {"MetadataString", with({"--metadata", R"("text")"}), {}, "", 2,
       "--metadata 无效：json: cannot decode string into an object\n"},
      {"MetadataNull", with({"--metadata", " null "}), {}, "", 2,
       "--metadata 无效：必须是 JSON 对象\n"},
      {"MetadataNotJSON", with({"--metadata", "not-json"}), {}, "", 2,
       "--metadata 无效：invalid character 'o' in literal null (expecting 'u')\n"},
      {"MetadataTrailingText", with({"--metadata", R"({"a":1} x)"}), {}, "", 2,
       "--metadata 无效：invalid character 'x' after top-level value\n"},
      {"MetadataTwoObjects", with({"--metadata", R"({"a":1}{"b":2})"}), {}, "", 2,
       "--metadata 无效：invalid character '{' after top-level value\n"},
      {"MetadataCutShort", with({"--metadata", R"({"a":)"}), {}, "", 2,
       "--metadata 无效：unexpected end of JSON input\n"},
      {"RetriesEleven", with({"--retries", "11"}), {}, "", 2, retriesErr},
      {"RetriesMinusOne", with({"--retries=-1"}), {}, "", 2, retriesErr},
      {"APIURLFtp", with({"--api-url", "ftp://x"}), {}, "", 2, badURL},
      {"APIURLRelative", with({"--api-url", "/api"}), {}, "", 2, badURL},
      {"APIURLNoScheme", with({"--api-url", "127.0.0.1:8080"}), {}, "", 2, badURL},
      {"APIURLEmptyHost", with({"--api-url", "http://"}), {}, "", 2, badURL},
      {"APIURLQuery", with({"--api-url", "{URL}/?q=1"}), {}, "", 2, queryURL},
      {"APIURLFragment", with({"--api-url", "{URL}#top"}), {}, "", 2, queryURL},
      {"APIURLFromEnvironment", ok, {{"PEMBLET_API_URL", "  ftp://x  "}}, "", 2, badURL},
      {"NonLiveKey", ok, {{"PEMBLET_API_KEY", "sk_test_secret_987"}}, "", 2,
       "quilla: invalid api key: must start with " + std::string(quilla::LiveKeyPrefix()) +
           "\n"},
      // An option is refused before the key is looked at.
      {"URLBeforeKey", with({"--api-url", "ftp://x"}), {{"PEMBLET_API_KEY", "sk_test_secret_987"}},
       "", 2, badURL},
      // The library's validation, status 1.
      {"NoRecipient", {"--title", "t", "--body", "b"}, {}, "", 1, recipientErr},
      {"ToReplacesEnvironment", {"--to", "123", "--title", "t", "--body", "b"},
       {{"PEMBLET_RECIPIENT", "1234567890"}}, "", 1, recipientErr},
      {"RecipientStartingWithZero", {"--title", "t", "--body", "b"},
       {{"PEMBLET_RECIPIENT", " 0123456789 "}}, "", 1, recipientErr},
      {"NoTitle", {"--to", "1234567890", "--body", "b"}, {}, "", 1,
       "quilla: invalid title: must contain 1 to 200 characters\n"},
      {"LevelNotice", with({"--level", "notice"}), {}, "", 1,
       "quilla: invalid level: must be info, success, warning, or error\n"},
      {"IdempotencyKeyTooLong", with({"--idempotency-key", TooLong(201)}), {}, "", 1,
       "quilla: invalid idempotency key: must contain 1 to 200 bytes\n"},
      {"EmptyStdin", {"--to", "1234567890", "--title", "t", "--body", "-"}, {}, "", 1, bodyErr},
      {"BlankStdin", {"--to", "1234567890", "--title", "t", "--body", "-"}, {}, " \n\t\n", 1,
       bodyErr},
      // Only the first 1 MiB of standard input is read: the "y" after a
      // full MiB of spaces is never seen, so the body is blank.
      {"StdinCutAtOneMiB", {"--to", "1234567890", "--title", "t", "--body", "-"}, {},
       std::string(kMiB, ' ') + "y", 1, bodyErr},
      {"StdinLongBody", {"--to", "1234567890", "--title", "t", "--body", "-"}, {},
       std::string(kMiB + 10, 'x'), 1, bodyErr},
      {"MetadataOver64KiB", with({"--metadata", MetadataOfEncodedSize(65537)}), {}, "", 1,
       "quilla: invalid metadata: must not exceed 64 KiB when encoded as JSON\n"},
      {"BodyTooLong", {"--to", "1234567890", "--title", "t", "--body", std::string(10001, 'b')},
       {}, "", 1, bodyErr},
  };
}

// Names the parameter in failure output by its case name.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SendRefusalTest : public testing::TestWithParam<RefusalCase> {};

// Every refusal leaves standard output empty, prints exactly the expected error and makes no
// request.
TEST_P(SendRefusalTest, NothingSent) {
  const RefusalCase& c = GetParam();
  standin::Server srv;
  ASSERT_TRUE(srv.Ok()) << srv.BindError();
  Env env = SendEnv(srv);
  // Applies the case's environment changes, unsetting those without a value and replacing {URL}
  // with the server's address.
  testkit::ApplyEnv(env, c.env, "{URL}", srv.URL());
  // Fills the server's address into arguments such as "{URL}/?q=1".
  const std::vector<std::string> args = testkit::FillIn(c.args, "{URL}", srv.URL());

  // The case's standard input is fed to the child.
  RunResult r = testkit::RunPemblet("send", args, env, c.stdinData);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err);
  EXPECT_TRUE(srv.Requests().empty());
}

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(
    Send, SendRefusalTest, testing::ValuesIn(RefusalCases()),
    [](const testing::TestParamInfo<RefusalCase>& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Successful sends: the exact request body and the exact output.

struct WireCase {
  std::string name;
  std::vector<std::string> args;  // "{URL}" is the stand-in's address
  std::map<std::string, std::optional<std::string>> env;
  std::string stdinData;
  // The path must include any path from the base URL, such as /api.
  std::string path;  // request target
  std::string body;  // request body
  // The idempotency key that must be sent; empty: a generated one.
  std::string idempotencyKey;
  // The body the server answers with; it must lead to a successful send.
  std::string reply;  // the service's success reply
  // Standard output; "{KEY}" is the idempotency key that was sent.
  std::string out;
};

std::vector<WireCase> WireCases() {
  // The plain messages path, used by most cases.
  const std::string path(kMessagesPath);
  // The text output expected for kFixedReply.
  const std::string sent = "消息已发送：msg_fixed\n";
  const std::vector<std::string> ok = {"--to", "1234567890", "--title", "t", "--body", "b"};
  auto with = [&ok](std::vector<std::string> more) {
    std::vector<std::string> args = ok;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // 200 bytes, the longest idempotency key accepted. The refusal cases show that 201 is refused.
  const std::string k200 = std::string(200, 'k');
  return {
      {"Plain", ok, {}, "", path, Body("t", "b"), "", kFixedReply, sent},
      {"SingleDashOptions", {"-to", "1234567890", "-title=t", "-body", "b"}, {}, "", path,
       Body("t", "b"), "", kFixedReply, sent},
      {"TitleAndBodyTrimmed", {"--to", " 1234567890 ", "--title", "  标题\u3000", "--body", "\tb \n"},
       {}, "", path, Body("标题", "b"), "", kFixedReply, sent},
      {"RecipientFromPaddedEnvironment", {"--title", "t", "--body", "b"},
       {{"PEMBLET_RECIPIENT", "  2345678901  "}}, "", path,
       Body("t", "b", "info", "2345678901"), "", kFixedReply, sent},
      {"ToReplacesEnvironment", ok, {{"PEMBLET_RECIPIENT", "2345678901"}}, "", path,
       Body("t", "b"), "", kFixedReply, sent},
      {"KeyTrimmed", ok, {{"PEMBLET_API_KEY", "  " + kKey + "\t"}}, "", path, Body("t", "b"), "",
       kFixedReply, sent},
      {"BodyFromStdin", {"--to", "1234567890", "--title", "t", "--body", "-"}, {},
       "line one\nline \"two\"\n", path, Body("t", R"(line one\nline \"two\")"), "", kFixedReply,
       sent},
      // The first 1 MiB of standard input: 1 MiB - 1 spaces and a "y"; the
      // rest is never read.
      {"StdinBeyondOneMiBIgnored", {"--to", "1234567890", "--title", "t", "--body", "-"}, {},
       std::string(kMiB - 1, ' ') + "y" + std::string(2 * kMiB, 'z'), path, Body("t", "y"), "",
       kFixedReply, sent},
      {"JoinedHyphenReadsStdin", {"--to", "1234567890", "--title", "t", "--body=-"}, {}, "hi",
       path, Body("t", "hi"), "", kFixedReply, sent},
      // Only a lone hyphen means standard input.
      {"SpaceHyphenIsLiteral", {"--to", "1234567890", "--title", "t", "--body", " -"}, {},
       "from stdin", path, Body("t", "-"), "", kFixedReply, sent},
      {"HyphenHyphenIsLiteral", {"--to", "1234567890", "--title", "t", "--body", "--"}, {},
       "from stdin", path, Body("t", "--"), "", kFixedReply, sent},
      {"EmptyMetadataObject", with({"--metadata", "{}"}), {}, "", path, Body("t", "b"), "",
       kFixedReply, sent},
      {"BlankMetadata", with({"--metadata", "   "}), {}, "", path, Body("t", "b"), "",
       kFixedReply, sent},
      {"MetadataSortedAndNumbers",
       with({"--metadata",
             R"({"z":{"b":2,"a":[{"y":1,"x":null},"s"]},"big":1e21,"small":1e-7,)"
             R"("edge":0.000001,"huge":12345678901234567890,"int":100,"e20":1e20,)"
             R"("neg":-1.5,"dup":1,"dup":"last","t":true,"esc":"<a&b>"})"}),
       {}, "", path,
       R"({"recipient_account":"1234567890","title":"t","body":"b","level":"info",)"
       R"("metadata":{"big":1e+21,"dup":"last","e20":100000000000000000000,"edge":0.000001,)"
       R"("esc":"\u003ca\u0026b\u003e","huge":12345678901234567000,"int":100,"neg":-1.5,)"
       R"("small":1e-7,"t":true,"z":{"a":[{"x":null,"y":1},"s"],"b":2}}})",
       "", kFixedReply, sent},
      {"Metadata64KiB", with({"--metadata", MetadataOfEncodedSize(65536)}), {}, "", path,
       R"({"recipient_account":"1234567890","title":"t","body":"b","level":"info","metadata":)" +
           EncodedMetadata(65536) + "}",
       "", kFixedReply, sent},
      {"EscapingInTitleAndBody",
       {"--to", "1234567890", "--title", "a<b>&c", "--body", "x\u2028y\u2029z \"q\" \\ \x01"},
       {}, "", path,
       Body(R"(a\u003cb\u003e\u0026c)", R"(x\u2028y\u2029z \"q\" \\ \u0001)"), "", kFixedReply,
       sent},
      {"InvalidUTF8Replaced", {"--to", "1234567890", "--title", "t\xff", "--body", "b\xc3"}, {},
       "", path, Body(R"(t\ufffd)", R"(b\ufffd)"), "", kFixedReply, sent},
      {"LevelTrimmedAndLowered", with({"--level", "  WARNING "}), {}, "", path,
       Body("t", "b", "warning"), "", kFixedReply, sent},
      {"LevelMixedCase", with({"--level", "Error"}), {}, "", path, Body("t", "b", "error"), "",
       kFixedReply, sent},
      {"LevelEmptyIsInfo", with({"--level", ""}), {}, "", path, Body("t", "b", "info"), "",
       kFixedReply, sent},
      {"LevelBlankIsInfo", with({"--level", " \t "}), {}, "", path, Body("t", "b", "info"), "",
       kFixedReply, sent},
      {"BlankIdempotencyKeyGenerates", with({"--idempotency-key", "   "}), {}, "", path,
       Body("t", "b"), "", kFixedReply, sent},
      {"IdempotencyKeyTrimmed", with({"--idempotency-key", "  run-42 \t"}), {}, "", path,
       Body("t", "b"), "run-42", kFixedReply, sent},
      {"IdempotencyKey200Bytes", with({"--idempotency-key", " " + k200 + " "}), {}, "", path,
       Body("t", "b"), k200, kFixedReply, sent},
      {"APIURLWithPath", with({"--api-url", "{URL}/api/"}), {}, "", "/api/ingest/v1/messages",
       Body("t", "b"), "", kFixedReply, sent},
      {"APIURLFromPaddedEnvironment", ok, {{"PEMBLET_API_URL", " {URL}/v2// "}}, "",
       "/v2/ingest/v1/messages", Body("t", "b"), "", kFixedReply, sent},
      {"APIURLOptionBeatsEnvironment", with({"--api-url", "{URL}/opt"}),
       {{"PEMBLET_API_URL", "ftp://x"}}, "", "/opt/ingest/v1/messages", Body("t", "b"), "",
       kFixedReply, sent},
      {"Duplicate", ok, {}, "", path, Body("t", "b"), "",
       R"({"data":{"message_id":"msg_first","duplicate":true}})",
       "消息已存在：msg_first（幂等命中）\n"},
      {"ReplyMembersAnyCase", ok, {}, "", path, Body("t", "b"), "",
       R"( {"Data":{"Message_ID":"msg_case"},"extra":[1]} )", "消息已发送：msg_case\n"},
      {"JSON", with({"--json"}), {}, "", path, Body("t", "b"), "", kFixedReply,
       R"({"message_id":"msg_fixed","duplicate":false,"idempotency_key":"{KEY}"})"
       "\n"},
      {"JSONDuplicateWithOwnKey", with({"-json", "--idempotency-key", " my<key>&1 "}), {}, "",
       path, Body("t", "b"), "my<key>&1",
       R"({"data":{"message_id":"msg_<&>","duplicate":true}})",
       R"({"message_id":"msg_\u003c\u0026\u003e","duplicate":true,)"
       R"("idempotency_key":"my\u003ckey\u003e\u00261"})"
       "\n"},
      {"JSONFalseIsText", with({"--json=false"}), {}, "", path, Body("t", "b"), "", kFixedReply,
       sent},
      // The service's id is shown with controls escaped in text; JSON
      // escapes them its own way.
      {"MessageIDWithControls", ok, {}, "", path, Body("t", "b"), "",
       R"({"data":{"message_id":"m\u001b[8m\u0000\u0085","duplicate":false}})",
       "消息已发送：m\\x1b[8m\\x00\\u0085\n"},
      {"DuplicateMessageIDWithControls", ok, {}, "", path, Body("t", "b"), "",
       R"({"data":{"message_id":"m\u001b]52;c;aGk=\u0007","duplicate":true}})",
       "消息已存在：m\\x1b]52;c;aGk=\\a（幂等命中）\n"},
      {"MessageIDWithControlsAsJSON", with({"--json"}), {}, "", path, Body("t", "b"), "",
       R"({"data":{"message_id":"m\u001b[8m\u0000\u0085","duplicate":false}})",
       R"({"message_id":"m\u001b[8m\u0000)" "\u0085" R"(","duplicate":false,"idempotency_key":"{KEY}"})"
       "\n"},
  };
}

// Names the parameter in failure output by its case name.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class SendWireTest : public testing::TestWithParam<WireCase> {};

// Scripts one success reply and runs the send. It then checks for exactly one request with the
// expected path, body and common headers, and an idempotency key that is either generated or the
// case's own. Any {KEY} in the expected output is replaced by the key that was sent.
TEST_P(SendWireTest, ExactRequestAndOutput) {
  const WireCase& c = GetParam();
  standin::Server srv;
  ASSERT_TRUE(srv.Ok()) << srv.BindError();
  srv.Script({Reply{200, c.reply, {}, {}, false}});
  Env env = SendEnv(srv);
  testkit::ApplyEnv(env, c.env, "{URL}", srv.URL());
  const std::vector<std::string> args = testkit::FillIn(c.args, "{URL}", srv.URL());

  RunResult r = testkit::RunPemblet("send", args, env, c.stdinData);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<standin::Request> reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // This compares against kKey even in KeyTrimmed, whose padded environment value must therefore
  // arrive trimmed.
  std::string key = ExpectMessageRequest(reqs[0], c.path, c.body);
  if (c.idempotencyKey.empty()) {
    EXPECT_TRUE(IsGeneratedKey(key)) << key;
  } else {
    EXPECT_EQ(key, c.idempotencyKey);
  }
  // For the JSON cases, the output must carry the very key that went on the wire.
  EXPECT_EQ(r.out, base::ReplaceAll(c.out, "{KEY}", key));
}

INSTANTIATE_TEST_SUITE_P(
    Send, SendWireTest, testing::ValuesIn(WireCases()),
    [](const testing::TestParamInfo<WireCase>& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Service errors, retries and limits.

class SendServiceTest : public testing::Test {
 protected:
  // Every test in this fixture needs a bound server, and stops at once without one.
  void SetUp() override { ASSERT_TRUE(srv_.Ok()) << srv_.BindError(); }
  // Runs a good send against srv_ with more options appended.
  RunResult Send(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--to", "1234567890", "--title", "t", "--body", "b"};
    args.insert(args.end(), more.begin(), more.end());
    return testkit::RunPemblet("send", args, SendEnv(srv_));
  }
  standin::Server srv_;
};

// Replies that end the call at once (no retry), with the exact error text.
TEST_F(SendServiceTest, FinalErrorReplies) {
  struct Case {
    std::string name;
    Reply reply;
    std::string err;
  };
  // The error line gives the code, the status and the message. A non-empty X-Request-ID adds the
  // id in full-width parentheses. An empty body falls back to the status's reason phrase, and a
  // plain-text body is shown trimmed.
  const std::vector<Case> cases = {
      {"ErrorReplyWithRequestID",
       Reply{404, R"({"error":{"code":"not_found","message":"no such recipient"}})",
             {{"X-Request-ID", "r-1"}}, {}, false},
       "quilla: API error not_found (404): no such recipient（request_id=r-1）\n"},
      {"BadLevelWithoutRequestID",
       Reply{400, R"({"error":{"code":"bad_level","message":"level refused"}})",
             {{"X-Request-ID", ""}}, {}, false},
       "quilla: API error bad_level (400): level refused\n"},
      {"PlainTextBody", Reply{409, "  already there \n", {{"X-Request-ID", "r-409"}}, {}, false},
       "quilla: API error (409): already there（request_id=r-409）\n"},
      {"EmptyBodyReasonPhrase", Reply{401, "", {{"X-Request-ID", "r-401"}}, {}, false},
       "quilla: API error (401): Unauthorized（request_id=r-401）\n"},
      {"SuccessWithoutMessageID",
       Reply{200, R"({"data":{"message_id":"","duplicate":true}})", {}, {}, false},
       "quilla: decode send response: missing required response fields\n"},
      // The size test comes first, so even a retryable status ends here.
      {"ReplyOverOneMiB", Reply{200, std::string(kMiB + 1, ' '), {}, {}, false},
       "quilla: response exceeds 1 MiB\n"},
      {"ErrorReplyOverOneMiB", Reply{503, std::string(kMiB + 1, 'e'), {}, {}, false},
       "quilla: response exceeds 1 MiB\n"},
      // What the service chooses is shown with its controls escaped.
      {"ErrorReplyWithControls",
       Reply{409, R"({"error":{"code":"c\u001b]52;c;aGk=\u0007","message":"m\u009b\u0000"}})",
             {{"X-Request-ID", "r\x1b[1m\xff"}}, {}, false},
       "quilla: API error c\\x1b]52;c;aGk=\\a (409): m\\u009b\\x00（request_id=r\\x1b[1m\\xff）\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, so a retry would show up as a second request.
    standin::Server srv;
    ASSERT_TRUE(srv.Ok());
    srv.Script({c.reply});
    RunResult r = testkit::RunPemblet("send", {"--to", "1234567890", "--title", "t", "--body", "b"},
                                      SendEnv(srv));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    std::vector<standin::Request> reqs = srv.Requests();
    // Exactly one request proves that no reply was retried, not even the oversized 503.
    ASSERT_EQ(reqs.size(), 1u);
    ExpectMessageRequest(reqs[0], kMessagesPath, Body("t", "b"));
  }
}

// The limit is inclusive: a reply of exactly 1 MiB is accepted, while 1 MiB + 1 is refused above.
TEST_F(SendServiceTest, ReplyOfExactlyOneMiBIsAccepted) {
  std::string reply = R"({"data":{"message_id":"msg_big","duplicate":false}})";
  // Pads with trailing spaces, which JSON allows after the value.
  reply.append(kMiB - reply.size(), ' ');
  ASSERT_EQ(reply.size(), kMiB);
  srv_.Script({Reply{200, reply, {}, {}, false}});
  RunResult r = Send();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "消息已发送：msg_big\n");
  EXPECT_EQ(r.err, "");
}

// Three 503 replies, then success: four attempts with one idempotency key,
// spaced by at least the backoff of 250 ms, 500 ms and 1 s.
TEST_F(SendServiceTest, RetriesTemporaryFailuresWithBackoff) {
  // Four replies are scripted, which the default of three retries just reaches.
  srv_.Script({Reply{503, "", {}, {}, false}, Reply{503, "", {}, {}, false},
               Reply{503, "", {}, {}, false}, Reply{200, kFixedReply, {}, {}, false}});
  RunResult r = Send({"--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<standin::Request> reqs = srv_.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  const std::string key = ExpectMessageRequest(reqs[0], kMessagesPath, Body("t", "b"));
  EXPECT_TRUE(IsGeneratedKey(key)) << key;
  for (const standin::Request& req : reqs) {
    // Every attempt must carry the same body and the same idempotency key.
    EXPECT_EQ(ExpectMessageRequest(req, kMessagesPath, Body("t", "b")), key);
  }
  EXPECT_EQ(r.out, R"({"message_id":"msg_fixed","duplicate":false,"idempotency_key":")" + key +
                       "\"}\n");
  // Each gap may fall 10 ms short of its backoff of 250 ms, 500 ms or 1 s.
  const std::chrono::milliseconds minGap[] = {240ms, 490ms, 990ms};
  for (size_t i = 1; i < reqs.size(); ++i) {
    // Compares the receive times of consecutive requests.
    EXPECT_GE(reqs[i].received - reqs[i - 1].received, minGap[i - 1]) << "before attempt " << i;
  }
}

// With every attempt failing, the last reply's error is printed.
TEST_F(SendServiceTest, RetriesExhausted) {
  // With --retries 1 there are exactly two attempts, and the second reply's status, body and
  // request id make up the error.
  srv_.Script({Reply{500, "", {{"X-Request-ID", "r-a"}}, {}, false},
               Reply{502, "Bad Gateway", {{"X-Request-ID", "r-b"}}, {}, false}});
  RunResult r = Send({"--retries", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quilla: API error (502): Bad Gateway（request_id=r-b）\n");
  EXPECT_EQ(srv_.Requests().size(), 2u);
}

// The service's Retry-After replaces the 250 ms backoff.
TEST_F(SendServiceTest, RetryAfterIsHonoured) {
  srv_.Script({Reply{429, R"({"error":{"code":"rate_limited","message":"slow down"}})",
                     {{"Retry-After", "1"}}, {}, false},
               Reply{200, kFixedReply, {}, {}, false}});
  RunResult r = Send();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "消息已发送：msg_fixed\n");
  std::vector<standin::Request> reqs = srv_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // A one-second Retry-After, allowed to fall 10 ms short, in place of the 250 ms backoff.
  EXPECT_GE(reqs[1].received - reqs[0].received, 990ms);
  // The retry reuses the first attempt's idempotency key.
  EXPECT_EQ(ExpectMessageRequest(reqs[0], kMessagesPath, Body("t", "b")),
            ExpectMessageRequest(reqs[1], kMessagesPath, Body("t", "b")));
}

// Transport failures: retries 0 makes exactly one attempt.
TEST_F(SendServiceTest, TransportFailure) {
  // A loopback port with no listener, so the connection is refused.
  testkit::RefusedPort refused_port;
  const std::string refused = refused_port.URL();
  RunResult r = Send({"--retries", "0", "--api-url", refused});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("quilla: request failed: ", 0), 0u) << r.err;
  // The only line feed is the last character, so the error is one line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line expected: " << r.err;

  // A peer that closes every connection without a reply counts attempts.
  struct Case {
    std::string retries;
    size_t attempts;
  };
  // --retries 0 gives one attempt and --retries 2 gives three, each counted as an accepted
  // connection.
  for (const Case& c : {Case{"0", 1}, Case{"2", 3}}) {
    // An empty handler closes every connection without replying.
    testkit::RawServer closer(testkit::RawServer::Handler{});
    RunResult rr = Send({"--retries", c.retries, "--api-url", closer.URL()});
    EXPECT_EQ(rr.status, 1);
    EXPECT_EQ(rr.err.rfind("quilla: request failed: ", 0), 0u) << rr.err;
    EXPECT_EQ(closer.Accepted(), c.attempts) << "retries " << c.retries;
  }
}

// The timeout bounds the whole call: a slow reply, or a long wait that the
// service asks for, ends with the context's deadline error.
TEST_F(SendServiceTest, TimeoutEndsTheCall) {
  struct Case {
    std::string name;
    Reply reply;
  };
  // Every case is run with a 300 ms timeout, well short of the waits each reply asks for.
  const std::vector<Case> cases = {
      {"SlowReply", Reply{200, kFixedReply, {}, 30s, false}},
      {"LongRetryAfter", Reply{503, "", {{"Retry-After", "30"}}, {}, false}},
      // However far off the wait is written, it waits for the deadline.
      {"RetryAfterBeyondDuration", Reply{503, "", {{"Retry-After", "99999999999999999999"}}, {}, false}},
      {"RetryAfterDateBeyondTheClock",
       Reply{503, "", {{"Retry-After", "Fri, 31 Dec 9999 23:59:59 GMT"}}, {}, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Server srv;
    ASSERT_TRUE(srv.Ok());
    srv.Script({c.reply});
    RunResult r = testkit::RunPemblet(
        "send", {"--to", "1234567890", "--title", "t", "--body", "b", "--timeout", "300ms"},
        SendEnv(srv));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The deadline error is printed as it is, without the quilla prefix.
    EXPECT_EQ(r.err, "context deadline exceeded\n");
    // Only one request is made, because the deadline ends the wait before any retry.
    EXPECT_EQ(srv.Requests().size(), 1u);
  }
}

// Against the stand-in's own behaviour: a repeated key is a duplicate of
// the first message.
TEST_F(SendServiceTest, RepeatedIdempotencyKeyIsDuplicate) {
  RunResult first = Send({"--idempotency-key", "deploy-7"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string prefix = "消息已发送：";
  ASSERT_EQ(first.out.rfind(prefix, 0), 0u) << first.out;
  // Strips the text prefix and the trailing line feed, leaving the id.
  const std::string id = first.out.substr(prefix.size(), first.out.size() - prefix.size() - 1);
  ASSERT_FALSE(id.empty());

  RunResult second = Send({"--idempotency-key", "deploy-7"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "消息已存在：" + id + "（幂等命中）\n");
  EXPECT_EQ(second.err, "");

  // The padded key is trimmed to deploy-7, so this send is the same duplicate, shown as JSON.
  RunResult third = Send({"--idempotency-key", " deploy-7 ", "--json"});
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(third.out, R"({"message_id":")" + id +
                           R"(","duplicate":true,"idempotency_key":"deploy-7"})"
                           "\n");

  // The service stored only one message for the three sends.
  ASSERT_EQ(srv_.Messages().size(), 1u);
  nlohmann::json accepted = nlohmann::json::parse(srv_.Messages()[0]);
  EXPECT_EQ(accepted["message_id"], id);
  EXPECT_EQ(accepted["idempotency_key"], "deploy-7");
  for (const standin::Request& req : srv_.Requests()) {
    EXPECT_EQ(ExpectMessageRequest(req, kMessagesPath, Body("t", "b")), "deploy-7");
  }

  // Without a key of its own every send is new.
  RunResult fourth = Send();
  // Two sends without a key get different generated keys, so each one is a new message with its
  // own id.
  RunResult fifth = Send();
  EXPECT_EQ(fourth.status, 0);
  EXPECT_EQ(fifth.status, 0);
  EXPECT_NE(fourth.out, fifth.out);
  // One message from the keyed sends plus the two new ones.
  EXPECT_EQ(srv_.Messages().size(), 3u);
}

// ---------------------------------------------------------------------------
// The streams.

// `pemblet send` with its standard input or output redirected by a shell.
RunResult RunSendRedirected(const standin::Server& srv, const std::string& redirect,
                            const std::vector<std::string>& args) {
  // Builds exec "$0" send "$1" "$2" ... followed by the redirect, with the binary as $0 and the
  // arguments as $1 onward, so the shell never splits or expands an argument.
  std::string script = "exec \"$0\" send";
  for (size_t i = 0; i < args.size(); ++i) script += " \"$" + std::to_string(i + 1) + "\"";
  script += " " + redirect;
  std::vector<std::string> argv = {"/bin/sh", "-c", script, testkit::PembletBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The child may run for up to 60 s.
  RunResult r = testkit::Run(argv, SendEnv(srv), "", 60s);
  // Whatever happens, the key never shows up in either stream.
  EXPECT_EQ(r.out.find(kKey), std::string::npos);
  EXPECT_EQ(r.err.find(kKey), std::string::npos);
  return r;
}

// A directory as standard input cannot be read. Where that failure stands
// among the other checks shows the order of the steps.
TEST(SendStreams, UnreadableStdin) {
  // Reading a directory fails, and the text names /dev/stdin.
  const std::string readFailed = "读取标准输入失败：read /dev/stdin: ";
  struct Case {
    std::string name;
    std::vector<std::string> more;
    int status;
    std::string errPrefix;
  };
  // Each case adds one bad option, and the error that wins shows where its check stands relative
  // to reading standard input.
  const std::vector<Case> cases = {
      {"ReadFails", {}, 1, readFailed},
      // The timeout is checked before standard input is read ...
      {"TimeoutFirst", {"--timeout", "0s"}, 2, "--timeout 必须大于 0\n"},
      // ... the metadata after it ...
      {"MetadataLater", {"--metadata", "[1]"}, 1, readFailed},
      // ... and the client's settings after that.
      {"ClientLater", {"--retries", "11"}, 1, readFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::Server srv;
    ASSERT_TRUE(srv.Ok());
    std::vector<std::string> args = {"--to", "1234567890", "--title", "t", "--body", "-"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    // Makes the root directory the child's standard input.
    RunResult r = RunSendRedirected(srv, "< /", args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_TRUE(srv.Requests().empty());
  }
}

// Standard input that another program left in non-blocking mode, with a
// writer that has written nothing yet: the body is waited for.
TEST(SendStreams, NonBlockingStdinWithSlowWriter) {
  standin::Server srv;
  ASSERT_TRUE(srv.Ok());
  srv.Script({Reply{200, kFixedReply, {}, {}, false}});
  // Both ends close on exec until the read end is changed below.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // The read end goes to the child as descriptor N, which the shell makes
  // its standard input; the write end stays here.
  ASSERT_EQ(::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
  // Clears close-on-exec on the read end only, so the child inherits it while the write end stays
  // in this process.
  ASSERT_EQ(::fcntl(fds[0], F_SETFD, 0), 0);
  const std::string n = std::to_string(fds[0]);
  // "<&N" makes descriptor N the standard input and "N<&-" then closes N, so the child holds the
  // pipe only as descriptor 0.
  testkit::Process child({"/bin/sh", "-c",
                          "exec \"$0\" send --to 1234567890 --title t --body - <&" + n + " " + n +
                              "<&-",
                          testkit::PembletBinary()},
                         SendEnv(srv));
  ::close(fds[0]);
  // The read end was closed here just above, so the child holds the only copy.
  ASSERT_TRUE(child.Started()) << child.StartError();

  // Once the child blocks it is waiting for input; a child that gave up
  // has ended instead.
  if (!testkit::WaitUntilAsleep(child.Pid())) {
    ::close(fds[1]);
    FAIL() << "the child did not wait for its input (state " << testkit::TaskState(child.Pid())
           << "): " << child.Wait().err;
  }
  const std::string body = "late line\n";
  // Written only once the child sleeps, so the body arrives after a read that found nothing.
  ASSERT_EQ(::write(fds[1], body.data(), body.size()), static_cast<ssize_t>(body.size()));
  ::close(fds[1]);
  // Closing the write end gives the child end of input.
  RunResult r = child.Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "消息已发送：msg_fixed\n");
  EXPECT_EQ(r.err, "");
  std::vector<standin::Request> reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The trailing line feed is trimmed from the body.
  ExpectMessageRequest(reqs[0], kMessagesPath, Body("t", "late line"));
}

// Metadata nested far too deep, under a small stack (ulimit -s 1024): a
// clear error at every depth beyond the limit, never a crash.
TEST(SendStreams, DeepMetadataOnASmallStack) {
  // The reader's nesting limit, the bound that also limits toMetadataValue's recursion.
  const size_t limit = base::json::kMaxDepth;
  const std::string tooDeep =
      "--metadata 无效：exceeded max nesting depth of " + std::to_string(limit) + "\n";
  struct Case {
    size_t depth;
    int status;
    std::string err;
    size_t sent;
  };
  // The request body encloses the metadata: its deepest value at the
  // limit makes a body one level too deep, which is refused as metadata
  // that cannot be encoded.
  const Case cases[] = {
      {10000, 2, tooDeep, 0},
      {limit + 1, 2, tooDeep, 0},
      {limit, 1,
       "quilla: invalid metadata: json: exceeded max nesting depth of " + std::to_string(limit) +
           "\n",
       0},
      {limit - 1, 0, "", 1},
  };
  // Each depth gets its own server, so a send shows up as exactly one request there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    standin::Server srv;
    ASSERT_TRUE(srv.Ok());
    srv.Script({Reply{200, kFixedReply, {}, {}, false}});
    std::string md;
    // Builds depth nested objects around 1, for example {"a":{"a":1}} for depth 2.
    for (size_t i = 0; i < c.depth; ++i) md += R"({"a":)";
    md += '1';
    md.append(c.depth, '}');
    // ulimit -s 1024 caps the stack at 1024 KiB before the binary starts, so deep recursion would
    // crash instead of erroring.
    RunResult r = testkit::Run({"/bin/sh", "-c", "ulimit -s 1024 && exec \"$0\" send \"$@\"",
                                testkit::PembletBinary(), "--to", "1234567890", "--title", "t",
                                "--body", "b", "--metadata", md},
                               SendEnv(srv), "", 60s);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    std::vector<standin::Request> reqs = srv.Requests();
    ASSERT_EQ(reqs.size(), c.sent);
    if (c.sent == 1) {
      EXPECT_EQ(r.out, "消息已发送：msg_fixed\n");
      // The request body must end with the metadata exactly as given, followed by the body's
      // closing brace.
      const std::string want = R"("metadata":)" + md + "}";
      ASSERT_GE(reqs[0].body.size(), want.size());
      EXPECT_EQ(reqs[0].body.substr(reqs[0].body.size() - want.size()), want);
    }
  }
}

// Writing to /dev/full fails after the send is already made, so there is one request, a status of
// 1 and a one-line output error.
TEST(SendStreams, JSONResultThatCannotBeWritten) {
  standin::Server srv;
  ASSERT_TRUE(srv.Ok());
  RunResult r = RunSendRedirected(srv, "> /dev/full",
                                  {"--to", "1234567890", "--title", "t", "--body", "b", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("输出结果失败：", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(srv.Requests().size(), 1u);
}

// ---------------------------------------------------------------------------
// Help and option errors: the listing shows the defaults in force.

std::string SendHelpText(const std::string& apiURL, const std::string& to) {
  // The expected help listing. Options appear in name order with single dashes, each with its
  // default when it has one.
  std::string s =
      "用法：pemblet send [选项]\n"
      "  -api-url string\n"
      "    \t佩布列 API 地址 (default \"" + apiURL + "\")\n"
      "  -body string\n"
      "    \t消息正文；使用 - 从标准输入读取\n"
      "  -idempotency-key string\n"
      "    \t自定义幂等键；默认自动生成\n"
      "  -json\n"
      "    \t输出 JSON\n"
      "  -level string\n"
      "    \t消息等级：info、success、warning、error (default \"info\")\n"
      "  -metadata string\n"
      "    \tJSON 格式的扩展数据\n"
      "  -retries int\n"
      "    \t临时失败后的重试次数 (default 3)\n"
      "  -timeout duration\n"
      "    \t单次命令超时时间 (default 10s)\n"
      "  -title string\n"
      "    \t消息名称\n"
      "  -to string\n"
      "    \t接收方 10 位佩布列号";
  // A --to default appears only when PEMBLET_RECIPIENT is set, and is shown as given, padding
  // kept. The API address, by contrast, is shown trimmed.
  if (!to.empty()) s += " (default \"" + to + "\")";
  return s + "\n";
}

TEST(SendUsage, HelpAndBadOption) {
  // The library's default origin, shown when PEMBLET_API_URL is unset.
  const std::string origin(quilla::DefaultServiceOrigin());
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"HelpWithoutEnvironment", {"-h"}, {}, 0, SendHelpText(origin, "")},
      {"HelpShowsEnvironment", {"--help"},
       {{"PEMBLET_API_URL", "  http://127.0.0.1:9/x  "}, {"PEMBLET_RECIPIENT", " 1234567890"}},
       0, SendHelpText("http://127.0.0.1:9/x", " 1234567890")},
      {"HelpAfterOtherOptions", {"--title", "t", "-help"}, {}, 0, SendHelpText(origin, "")},
      {"UndefinedOption", {"-x"}, {}, 2,
       "flag provided but not defined: -x\n" + SendHelpText(origin, "")},
      {"BadRetries", {"--retries", "three"}, {}, 2,
       "invalid value \"three\" for flag -retries: parse error\n" + SendHelpText(origin, "")},
      {"MissingValue", {"--to"}, {}, 2,
       "flag needs an argument: -to\n" + SendHelpText(origin, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = testkit::BaseEnv();
    // Should anything be sent to the default origin after all, it goes to
    // a closed loopback port instead.
    testkit::RefusedPort refused;
    // Both spellings of the https proxy variable point at the refused port.
    env["https_proxy"] = env["HTTPS_PROXY"] = refused.URL();
    env["PEMBLET_API_KEY"] = kKey;
    for (const auto& [k, v] : c.env) env[k] = v;
    RunResult r = testkit::RunPemblet("send", c.args, env);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    // Help and option errors write only to standard error and leave standard output empty.
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace pemblet
