/*
 * Exercises the standin HTTP server both in-process and as a built executable. In-process tests
 * start a Server, talk to it through an httplib client or a raw socket, and compare its replies
 * with what Messages() and Requests() recorded. PostMessage builds the API-key and idempotency
 * headers, and MessageBody produces a valid message whose fields can be overridden or removed one
 * by one. Replies queued with Script() answer the next requests in order, whatever their path, and
 * can delay or drop mid-body. The executable tests run the binary as a child process and check its
 * stdout lines, stderr text and exit status.
 */
#include "standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "testkit/process.h"
#include "testkit/temp_files.h"

namespace standin {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// An accepted key: the default prefix, an underscore and a suffix. The refusal cases derive bad
// keys from it by putting text or a scheme word in front.
const std::string kKey = DefaultKeyPrefix() + "_0123456789abcdef";

// An empty argument leaves its header out entirely, so a test can send no API key or no
// idempotency key rather than an empty header value.
httplib::Headers MessageHeaders(const std::string& key, const std::string& idempotency_key) {
  httplib::Headers h;
  if (!key.empty()) h.emplace("X-API-Key", key);
  if (!idempotency_key.empty()) h.emplace("X-Idempotency-Key", idempotency_key);
  return h;
}

// Starts from a message that passes validation and applies the overrides. A JSON null deletes that
// field and any other value replaces or adds it, so {{"level", nullptr}} yields a message with no
// level, which the server records as "info".
std::string MessageBody(Json overrides = Json::object()) {
  Json msg = {{"recipient_account", "1234567890"},
              {"title", "磁盘告警"},
              {"body", "根分区已用 91%"},
              {"level", "warning"}};
  for (auto& [k, v] : overrides.items()) {
    if (v.is_null()) {
      msg.erase(k);
    } else {
      msg[k] = v;
    }
  }
  // nlohmann objects keep keys sorted, so equal overrides always dump to the same text;
  // RecordsEveryRequest relies on this to compare the recorded body with a second call.
  return msg.dump();
}

// Thirty-second timeouts keep a stalled server from hanging a test, and are longer than any delay
// a test expects to sit through.
std::unique_ptr<httplib::Client> ClientFor(const std::string& url) {
  auto cli = std::make_unique<httplib::Client>(url);
  cli->set_read_timeout(30, 0);
  cli->set_write_timeout(30, 0);
  return cli;
}

httplib::Result PostMessage(httplib::Client& cli, const std::string& key,
                            const std::string& idempotency_key, const std::string& body) {
  return cli.Post("/ingest/v1/messages", MessageHeaders(key, idempotency_key), body,
                  "application/json");
}

// The reply's "error" member, or a failure when the reply is not the
// service's error reply.
void ExpectErrorReply(const httplib::Result& res, int status, const std::string& code) {
  // An ASSERT failure returns only from this helper. When no reply came, the message names the
  // transport error.
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, status) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  // rfind at position 0 tests that the id starts with req_. A missing header yields an empty
  // string, gives npos and fails.
  EXPECT_EQ(res->get_header_value("X-Request-ID").rfind("req_", 0), 0u);
  // Parsing with exceptions off turns malformed text into a discarded value that is_object()
  // rejects, instead of throwing out of the test.
  Json body = Json::parse(res->body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << res->body;
  ASSERT_TRUE(body["error"].is_object()) << res->body;
  EXPECT_EQ(body["error"]["code"], code) << res->body;
  EXPECT_TRUE(body["error"]["message"].is_string()) << res->body;
  EXPECT_FALSE(body["error"]["message"].get<std::string>().empty());
}

TEST(StandinTest, HealthAnswersOkWithARequestId) {
  Server server;
  ASSERT_TRUE(server.Ok()) << server.BindError();
  auto cli = ClientFor(server.URL());
  auto a = cli->Get("/healthz");
  auto b = cli->Get("/healthz");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, R"({"status":"ok"})");
  EXPECT_EQ(a->get_header_value("Content-Type"), "application/json");
  EXPECT_TRUE(std::regex_match(a->get_header_value("X-Request-ID"), std::regex("req_[0-9a-f]+")));
  // Two calls to the same server must get different ids, so ids are made per request.
  EXPECT_NE(a->get_header_value("X-Request-ID"), b->get_header_value("X-Request-ID"));
}

TEST(StandinTest, RefusesAMissingOrForeignKeyWithTheServiceReply) {
  Server server;
  auto cli = ClientFor(server.URL());
  // A missing header, the prefix not at the start, the bare prefix with nothing after it, and a
  // scheme word before a good key must all be refused the same way.
  for (const std::string& key :
       {std::string(), std::string("zz") + kKey, DefaultKeyPrefix(), std::string("Bearer ") + kKey}) {
    SCOPED_TRACE(key);
    auto res = PostMessage(*cli, key, "k1", MessageBody());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(res->body,
              R"({"error":{"code":"unauthorized","message":"missing or malformed API key"}})");
    ExpectErrorReply(res, 401, "unauthorized");
  }
  // A refused request must never be recorded as a message.
  EXPECT_TRUE(server.Messages().empty());
}

// One invalid request per instance. The name becomes the gtest parameter suffix, so it must be a
// valid identifier.
struct RefusalCase {
  std::string name;
  std::string idempotency_key;
  std::string body;
};

class StandinRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(StandinRefusalTest, RefusesWithInvalidRequest) {
  // The server lives only in the inner block, so printed is checked after the server is gone and
  // can write nothing more.
  std::ostringstream printed;
  {
    Server::Options options;
    options.messages = &printed;
    Server server(options);
    auto cli = ClientFor(server.URL());
    auto res = PostMessage(*cli, kKey, GetParam().idempotency_key, GetParam().body);
    ExpectErrorReply(res, 400, "invalid_request");
    EXPECT_TRUE(server.Messages().empty());
  }
  // No refusal may put any text on the message stream.
  EXPECT_EQ(printed.str(), "");
}

// Each limit is probed one step past the accepted edge: 201 key bytes, 201 title characters, 10001
// body characters; AcceptsTheLimitsOfTheFields sends the values just inside. The recipient must be
// a ten-digit string with no leading zero or padding. Level is compared case-sensitively, so INFO
// is refused though info is the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, StandinRefusalTest,
    ::testing::Values(
        RefusalCase{"no_idempotency_key", "", MessageBody()},
        RefusalCase{"idempotency_key_201_bytes", std::string(201, 'k'), MessageBody()},
        RefusalCase{"not_json", "k", "recipient_account=1234567890"},
        RefusalCase{"trailing_text", "k", MessageBody() + "x"},
        RefusalCase{"array", "k", "[" + MessageBody() + "]"},
        RefusalCase{"no_recipient", "k", MessageBody({{"recipient_account", nullptr}})},
        RefusalCase{"recipient_leading_zero", "k", MessageBody({{"recipient_account", "0123456789"}})},
        RefusalCase{"recipient_nine_digits", "k", MessageBody({{"recipient_account", "123456789"}})},
        RefusalCase{"recipient_spaces", "k", MessageBody({{"recipient_account", " 1234567890"}})},
        RefusalCase{"recipient_number", "k", MessageBody({{"recipient_account", 1234567890}})},
        RefusalCase{"no_title", "k", MessageBody({{"title", nullptr}})},
        RefusalCase{"empty_title", "k", MessageBody({{"title", ""}})},
        RefusalCase{"title_201_chars", "k", MessageBody({{"title", [] {
                                                            // Each such character takes three bytes in UTF-8, so
                                                            // this title is 603 bytes, while 200 of them (600
                                                            // bytes) must pass in AcceptsTheLimitsOfTheFields.
                                                            std::string text;
                                                            for (int i = 0; i < 201; ++i) text += "告";
                                                            return text;
                                                          }()}})},
        RefusalCase{"no_body", "k", MessageBody({{"body", nullptr}})},
        RefusalCase{"body_10001_chars", "k", MessageBody({{"body", std::string(10001, 'b')}})},
        RefusalCase{"level_upper_case", "k", MessageBody({{"level", "INFO"}})},
        RefusalCase{"level_unknown", "k", MessageBody({{"level", "notice"}})},
        RefusalCase{"metadata_array", "k", MessageBody({{"metadata", Json::array({1})}})}),
    [](const ::testing::TestParamInfo<RefusalCase>& param_info) { return param_info.param.name; });

TEST(StandinTest, AcceptsMessagesAndRecognisesRepeatedKeys) {
  std::ostringstream printed;
  std::string first_id;
  {
    Server::Options options;
    options.messages = &printed;
    Server server(options);
    auto cli = ClientFor(server.URL());

    // A 200-byte title sits at the limit. Leaving out level tests the default, and metadata nests
    // objects and an array to show it is recorded unchanged.
    std::string title(200, 't');
    Json meta = {{"host", "web-1"}, {"z", {{"b", 2}, {"a", Json::array({1, "x"})}}}};
    auto res = PostMessage(*cli, kKey, "key-1",
                           MessageBody({{"title", title}, {"level", nullptr}, {"metadata", meta}}));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    Json reply = Json::parse(res->body);
    first_id = reply["data"]["message_id"];
    EXPECT_TRUE(std::regex_match(first_id, std::regex("msg_[0-9a-f]{16}")));
    // The whole body is pinned, so the reply has exactly these two members in this order.
    EXPECT_EQ(res->body, R"({"data":{"message_id":")" + first_id + R"(","duplicate":false}})");

    // The same key again: the first message's id, marked as a duplicate.
    auto again = PostMessage(*cli, kKey, "key-1", MessageBody({{"title", "other"}}));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(again->body, R"({"data":{"message_id":")" + first_id + R"(","duplicate":true}})");

    // Another key, or the same key under another API key, is a new message.
    auto other_key = PostMessage(*cli, kKey, "key-2", MessageBody());
    // Appending x makes a different but still accepted API key. The same idempotency key then
    // yields a new message, so idempotency keys are scoped per API key.
    auto other_account = PostMessage(*cli, kKey + "x", "key-1", MessageBody());
    ASSERT_TRUE(other_key);
    ASSERT_TRUE(other_account);
    std::string id2 = Json::parse(other_key->body)["data"]["message_id"];
    std::string id3 = Json::parse(other_account->body)["data"]["message_id"];
    EXPECT_EQ(Json::parse(other_account->body)["data"]["duplicate"], false);
    EXPECT_NE(id2, first_id);
    EXPECT_NE(id3, first_id);
    EXPECT_NE(id2, id3);

    // Three lines, not four: the repeat of key-1 is answered with the first id but not recorded
    // again.
    std::vector<std::string> lines = server.Messages();
    ASSERT_EQ(lines.size(), 3u);
    Json line = Json::parse(lines[0]);
    // received_at must be an ISO 8601 timestamp to the second, ending in Z or a numeric offset.
    EXPECT_TRUE(std::regex_match(line["received_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
        << line["received_at"];
    EXPECT_EQ(line["message_id"], first_id);
    EXPECT_EQ(line["idempotency_key"], "key-1");
    EXPECT_EQ(line["recipient_account"], "1234567890");
    EXPECT_EQ(line["title"], title);
    EXPECT_EQ(line["body"], "根分区已用 91%");
    EXPECT_EQ(line["level"], "info");  // left out: the default level
    EXPECT_EQ(line["metadata"], meta);
    // The second line is the key-2 message, which had no metadata. The field is left out rather
    // than written as null.
    EXPECT_FALSE(Json::parse(lines[1]).contains("metadata"));
    EXPECT_EQ(Json::parse(lines[1])["level"], "warning");
  }
  // Once stopped, the stream holds the same lines; the key never appears.
  std::string out = printed.str();
  // One newline per accepted message. Because each line begins with received_at, the stream's
  // first bytes must be that key.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
  EXPECT_EQ(out.find(kKey), std::string::npos);
  EXPECT_EQ(out.rfind("{\"received_at\":", 0), 0u);
  EXPECT_NE(out.find(first_id), std::string::npos);
}

TEST(StandinTest, AcceptsTheLimitsOfTheFields) {
  Server server;
  auto cli = ClientFor(server.URL());
  std::string title;
  // Every field at its largest accepted size: a 200-byte idempotency key, a title of 200
  // three-byte characters and a 10000-byte body.
  for (int i = 0; i < 200; ++i) title += "告";
  auto res = PostMessage(*cli, kKey, std::string(200, 'k'),
                         MessageBody({{"title", title}, {"body", std::string(10000, 'b')}}));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
}

TEST(StandinTest, UnknownPathsAndMethodsGetErrorReplies) {
  Server server;
  auto cli = ClientFor(server.URL());
  // 404 for an unknown path. 405 when the path exists but not for that method, checked in both
  // directions.
  ExpectErrorReply(cli->Get("/nope"), 404, "not_found");
  ExpectErrorReply(cli->Get("/ingest/v1/messages"), 405, "method_not_allowed");
  ExpectErrorReply(cli->Post("/healthz", "{}", "application/json"), 405, "method_not_allowed");
}

TEST(StandinTest, ScriptedRepliesComeInOrderThenDefaultsResume) {
  Server server;
  auto cli = ClientFor(server.URL());
  // Three scripted replies answer the next three requests whatever their method or path, and the
  // fourth falls back to the normal health route.
  server.Script({
      Reply{503, "", {{"Retry-After", "2"}}, 0ms, false},
      Reply{429, R"({"error":{"code":"rate_limited","message":"slow down"}})",
            {{"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 0ms, false},
      Reply{502, "Bad Gateway", {{"Content-Type", "text/plain"}, {"X-Request-ID", "req_fixed"}},
            0ms, false},
  });

  auto r1 = PostMessage(*cli, kKey, "k", MessageBody());
  auto r2 = cli->Get("/anything?at=all");
  auto r3 = cli->Get("/healthz");
  auto r4 = cli->Get("/healthz");
  ASSERT_TRUE(r1 && r2 && r3 && r4);

  EXPECT_EQ(r1->status, 503);
  EXPECT_EQ(r1->body, "");
  EXPECT_EQ(r1->get_header_value("Retry-After"), "2");
  // A scripted reply that sets no Content-Type or X-Request-ID still gets the server's defaults.
  EXPECT_EQ(r1->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r1->get_header_value("X-Request-ID").rfind("req_", 0), 0u);

  EXPECT_EQ(r2->status, 429);
  EXPECT_EQ(r2->body, R"({"error":{"code":"rate_limited","message":"slow down"}})");
  EXPECT_EQ(r2->get_header_value("Retry-After"), "Sun, 06 Nov 1994 08:49:37 GMT");

  EXPECT_EQ(r3->status, 502);
  EXPECT_EQ(r3->body, "Bad Gateway");
  EXPECT_EQ(r3->get_header_value("Content-Type"), "text/plain");
  // Scripted headers replace the defaults of the same name rather than adding a second value, as
  // the counts of 1 show.
  EXPECT_EQ(r3->get_header_value_count("Content-Type"), 1u);
  EXPECT_EQ(r3->get_header_value("X-Request-ID"), "req_fixed");
  EXPECT_EQ(r3->get_header_value_count("X-Request-ID"), 1u);

  EXPECT_EQ(r4->status, 200);
  EXPECT_EQ(r4->body, R"({"status":"ok"})");
  // A scripted reply to a send is not a delivery.
  EXPECT_TRUE(server.Messages().empty());
}

TEST(StandinTest, ScriptedDelayHoldsTheReply) {
  Server server;
  auto cli = ClientFor(server.URL());
  server.Script({Reply{200, R"({"status":"late"})", {}, 300ms, false}});
  auto start = std::chrono::steady_clock::now();
  auto res = cli->Get("/healthz");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"status":"late"})");
  // Timed on the client, so at least the scripted 300 ms must have passed between send and reply.
  EXPECT_GE(took, 300ms);
}

TEST(StandinTest, StopEndsADelayInProgress) {
  Server server;
  // Ten minutes is far longer than the client's 30-second timeout, so the test ends quickly only
  // if Stop() breaks into the hold.
  server.Script({Reply{200, "{}", {}, std::chrono::minutes(10), false}});
  std::thread client([url = server.URL()] {
    auto cli = ClientFor(url);
    cli->Get("/healthz");  // answered or cut off by the stop; either is fine
  });
  // Stop() must wait until the request has reached the server, or the delay would never have
  // started.
  ASSERT_TRUE(server.WaitForRequests(1, 30s));
  server.Stop();  // would wait ten minutes if the delay were not cut short
  // Joins after Stop(): the client thread returns once its request is answered or cut off.
  client.join();
  server.Stop();  // a second stop is harmless
}

class StandinLargeBodyTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StandinLargeBodyTest, ServesTheBodyAsIs) {
  Server server;
  auto cli = ClientFor(server.URL());
  std::string body(GetParam(), 'a');
  // A distinct last byte makes a truncated or shifted body fail the comparison.
  body.back() = 'z';
  server.Script({Reply{200, body, {}, 0ms, false}});
  // Even a client that accepts compressed replies gets the bytes unchanged.
  auto res = cli->Get("/healthz", httplib::Headers{{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(GetParam()));
  EXPECT_EQ(res->body.size(), GetParam());
  // EXPECT_TRUE on == avoids printing a megabyte of body when it fails.
  EXPECT_TRUE(res->body == body);
}

// Exactly 1 MiB (1048576 bytes) and one byte more, so a size boundary at that power of two is
// covered from both sides.
INSTANTIATE_TEST_SUITE_P(Sizes, StandinLargeBodyTest,
                         ::testing::Values(std::size_t{1} << 20, (std::size_t{1} << 20) + 1));

// Sends a raw request and returns everything the server sent until it closed.
std::string RawExchange(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // SO_RCVTIMEO bounds each recv at 30 seconds, so a server that never closes ends the loop with
  // an error instead of hanging the test.
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string out;
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. A failed connect or short send skips
  // reading and returns an empty string.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

TEST(StandinTest, DropClosesTheConnectionInTheMiddleOfTheBody) {
  Server server;
  // With the drop flag the head still declares the full length, but the connection closes halfway
  // through the body: 1000 bytes declared, 500 sent.
  server.Script({Reply{200, std::string(1000, 'd'), {}, 0ms, true},
                 Reply{500, std::string(1000, 'e'), {}, 0ms, true}});

  std::string raw = RawExchange(server.Port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  auto split = raw.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos) << raw;
  std::string head = raw.substr(0, split);
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Length: 1000"), std::string::npos) << head;
  EXPECT_EQ(raw.substr(split + 4), std::string(500, 'd'));

  // The second scripted reply is also dropped and goes to the httplib client.
  auto cli = ClientFor(server.URL());
  auto res = cli->Get("/healthz");
  EXPECT_FALSE(res);  // the client sees a cut-off body, not a reply
}

TEST(StandinTest, RecordsEveryRequest) {
  Server server;
  auto cli = ClientFor(server.URL());
  ASSERT_TRUE(PostMessage(*cli, kKey, "rec-1", MessageBody()));
  // The GET is answered by a scripted default Reply, yet still appears in Requests(), so recording
  // does not depend on which path produced the answer.
  server.Script({Reply{}});
  ASSERT_TRUE(cli->Get("/healthz?verbose=1", httplib::Headers{{"X-Custom", "v1"}}));

  std::vector<Request> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/ingest/v1/messages");
  EXPECT_EQ(requests[0].body, MessageBody());
  // Header() matches names without regard to case, as the mixed-case lookups show, and yields
  // nullopt for an absent header.
  EXPECT_EQ(requests[0].Header("x-api-key"), kKey);
  EXPECT_EQ(requests[0].Header("X-IDEMPOTENCY-KEY"), "rec-1");
  EXPECT_EQ(requests[0].Header("content-type"), "application/json");
  EXPECT_EQ(requests[1].method, "GET");
  // The recorded path keeps the query string.
  EXPECT_EQ(requests[1].path, "/healthz?verbose=1");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].Header("x-custom"), "v1");
  EXPECT_EQ(requests[1].Header("X-Missing"), std::nullopt);
  // received times follow arrival order.
  EXPECT_LE(requests[0].received, requests[1].received);
}

TEST(StandinTest, KeyPrefixIsAnOption) {
  Server::Options options;
  options.key_prefix = "qq_other";
  Server server(options);
  auto cli = ClientFor(server.URL());
  // Text after the configured prefix is accepted as a key.
  auto ok = PostMessage(*cli, std::string("qq_other_1"), "k", MessageBody());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  // Skipped when the default prefix equals the option, since kKey would then be valid.
  if (DefaultKeyPrefix() != "qq_other") {
    ExpectErrorReply(PostMessage(*cli, kKey, "k2", MessageBody()), 401, "unauthorized");
  }
}

TEST(StandinTest, ServesOnlyLoopback) {
  for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"0.0.0.0", "::", "10.0.0.1", "128.0.0.1", "example.com", ""}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
  Server::Options options;
  options.host = "0.0.0.0";
  Server server(options);
  // A non-loopback host makes the server refuse to serve, and BindError() says why.
  EXPECT_FALSE(server.Ok());
  EXPECT_NE(server.BindError().find("loopback"), std::string::npos);
}

class StandinExecutableTest : public ::testing::TestWithParam<int> {};

TEST_P(StandinExecutableTest, PrintsAcceptedMessagesAndStopsOnSignal) {
  testkit::TempDir channel;
  // Files in the channel folder are served under the downloads path and must come back byte for
  // byte.
  channel.WriteFile("version.txt", "v0.5.0\n");
  // Port 0 asks for a free port. The real one is read from the listening line on stderr and must
  // not be 0.
  testkit::Process proc({testkit::StandinBinary(), "--port", "0", "--channel", channel.path()},
                        testkit::BaseEnv());
  ASSERT_TRUE(proc.Started()) << proc.StartError();
  auto ready = proc.WaitForLine(testkit::Process::Stream::kErr, "listening on");
  ASSERT_TRUE(ready);
  std::smatch m;
  // Capture 1 is the base URL the client uses, capture 2 the port alone.
  ASSERT_TRUE(std::regex_match(*ready, m,
                               std::regex(R"(pemblet-standin: listening on (http://127\.0\.0\.1:(\d+)))")))
      << *ready;
  EXPECT_NE(m[2].str(), "0");

  auto cli = ClientFor(m[1].str());
  auto health = cli->Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body, R"({"status":"ok"})");
  auto version = cli->Get("/downloads/pemblet/latest/version.txt");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->status, 200);
  EXPECT_EQ(version->body, "v0.5.0\n");
  // Of these four posts only first and second produce stdout lines: repeat is a duplicate and
  // refused fails validation.
  auto first = PostMessage(*cli, kKey, "exe-1", MessageBody());
  auto repeat = PostMessage(*cli, kKey, "exe-1", MessageBody());
  auto refused = PostMessage(*cli, kKey, "exe-2", MessageBody({{"title", ""}}));
  auto second = PostMessage(*cli, kKey, "exe-3",
                            MessageBody({{"metadata", {{"check", "disk"}}}}));
  ASSERT_TRUE(first && repeat && refused && second);
  EXPECT_EQ(refused->status, 400);

  auto line1 = proc.ReadLine(testkit::Process::Stream::kOut);
  auto line2 = proc.ReadLine(testkit::Process::Stream::kOut);
  ASSERT_TRUE(line1 && line2);
  Json j1 = Json::parse(*line1, nullptr, false);
  Json j2 = Json::parse(*line2, nullptr, false);
  EXPECT_EQ(j1["message_id"], Json::parse(first->body)["data"]["message_id"]);
  EXPECT_EQ(j1["idempotency_key"], "exe-1");
  EXPECT_EQ(j1["title"], "磁盘告警");
  EXPECT_EQ(j2["idempotency_key"], "exe-3");
  EXPECT_EQ(j2["metadata"], Json({{"check", "disk"}}));

  // Either SIGTERM or SIGINT must end the process with status 0. Stdout must then hold exactly the
  // two message lines, and neither stream may contain the key.
  ASSERT_TRUE(proc.Signal(GetParam()));
  testkit::RunResult r = proc.Wait(30s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, *line1 + "\n" + *line2 + "\n");
  EXPECT_EQ(r.out.find(kKey), std::string::npos);
  EXPECT_EQ(r.err.find(kKey), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, StandinExecutableTest, ::testing::Values(SIGTERM, SIGINT));

TEST(StandinExecutableTest, RefusesBadArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each bad argument must make the process exit with status 2, name the problem on stderr and
  // print nothing on stdout. --host is covered both as a separate value and as --host=value.
  for (const Case& c : std::vector<Case>{
           {{"--host", "0.0.0.0"}, "non-loopback"},
           {{"--host=10.1.2.3"}, "non-loopback"},
           {{"--port", "65536"}, "invalid port"},
           {{"--port"}, "missing value"},
           {{"--verbose"}, "unknown argument"},
           {{"--channel", "/nonexistent-folder"}, "no channel folder"},
       }) {
    std::vector<std::string> argv{testkit::StandinBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testkit::RunResult r = testkit::Run(argv, testkit::BaseEnv(), "", 30s);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace standin
