/*
 * Tests the shared request transport: backoff delays, Retry-After parsing, decoding of error
 * replies, which statuses count as temporary, and full exchanges against a scripted local server.
 * The server records each request with its arrival time, so retries are checked by counting
 * requests and measuring the gaps between them. Cancellation and deadline tests run the call on
 * another thread and bound how long it may take, so a wait that ignored the context fails instead
 * of hanging. Helper listeners that refuse, drop or never answer connections produce the transport
 * failures.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "client_state.h"
#include "quilla/client.h"
#include "standin.h"
#include "testkit/peers.h"

namespace quilla {
namespace {

using namespace std::chrono_literals;
using standin::Reply;

const std::string kKey = std::string(LiveKeyPrefix()) + "_key";
Message Valid() { return Message{"1234567890", "title", "body", "", {}}; }

// Each client gets its own HTTPClient so a test can set the per-attempt time limit; retries
// default to 3.
Client MakeClient(const std::string& url, int64_t retries = 3, base::Duration timeout = 10s) {
  Result<Client> c = NewClient(
      kKey, {WithBaseURL(url), WithMaxRetries(retries),
             WithHTTPClient(std::make_shared<const HTTPClient>(timeout))});
  EXPECT_TRUE(c.ok()) << c.error().Text();
  return std::move(*c);
}

// One exchange through the transport, without a deadline.
base::Result<std::string> Do(const Client& c, std::string_view method, std::string_view path,
                             const Headers* extra = nullptr) {
  // Calls do_ directly with no body and a background context, bypassing the typed client methods.
  return ClientState::Of(c).do_(base::Context::Background(), method, path, extra, nullptr);
}

// Time between consecutive received requests, truncated to whole milliseconds; n requests give n-1
// gaps.
std::vector<std::chrono::milliseconds> Gaps(const std::vector<standin::Request>& reqs) {
  std::vector<std::chrono::milliseconds> gaps;
  for (size_t i = 1; i < reqs.size(); ++i) {
    gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(reqs[i].received -
                                                                         reqs[i - 1].received));
  }
  return gaps;
}

TEST(Backoff, DoublesFromBaseUpToFiveSeconds) {
  Client c = MakeClient("http://127.0.0.1:1");
  // The base delay here is 250 ms and doubles per attempt up to the 5 s cap. The loop stops
  // doubling once it reaches the cap, so even INT64_MAX attempts return 5 s without overflow.
  const std::pair<int64_t, base::Duration> cases[] = {
      {0, 250ms}, {1, 500ms}, {2, 1s}, {3, 2s}, {4, 4s}, {5, 5s}, {6, 5s}, {64, 5s}, {INT64_MAX, 5s}};
  for (const auto& [attempt, want] : cases) EXPECT_EQ(ClientState::Of(c).backoff(attempt), want) << attempt;
}

TEST(ParseRetryAfter, Forms) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const base::WallTime moment = base::WallClock::from_time_t(784111777);
  // Parsing is done 90 s before the fixed moment, so each date naming that moment yields 90s.
  const base::WallTime before = moment - 90s;
  // Numbers are whole seconds with an optional sign. Negative, empty, fractional or unparsable
  // values give zero, as do past dates and a non-GMT zone, and a number too big for a Duration
  // gives Duration::max().
  const std::pair<const char*, base::Duration> cases[] = {
      {"2", 2s},
      {" 30 ", 30s},
      {"+5", 5s},
      {"0", 0s},
      {"-1", 0s},
      {"-0", 0s},
      {"", 0s},
      {"soon", 0s},
      {"1.5", 0s},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 90s},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 90s},
      {"Sun Nov  6 08:49:37 1994", 90s},
      {"Sun, 06 Nov 1994 08:47:00 GMT", 0s},  // in the past
      {"Sun, 06 Nov 1994 08:49:37 PST", 0s},
      {"99999999999999999999999", base::Duration::max()},
      // Beyond the clock's range: as far off as the clock can tell, like a
      // huge number of seconds, not "no usable value".
      {"Fri, 31 Dec 9999 23:59:59 GMT", base::WallTime::max() - before},
      {"Sat, 12 Apr 2262 00:00:00 GMT", base::WallTime::max() - before},
      {"Mon, 01 Jan 0001 00:00:00 GMT", 0s},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(parseRetryAfter(text, before), want) << text;
  }
}

TEST(DecodeAPIError, MessageFallbacksAndHeaders) {
  struct Case {
    int status;
    const char* body;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* text;
    const char* request_id;
    base::Duration retry_after;
  };
  // Code and message come from the JSON error object. Without a message the trimmed body is used,
  // so the 429 case shows its whole JSON, and after that the reason phrase, which is empty for
  // 599. Header names match regardless of case.
  const Case cases[] = {
      {400, R"({"error":{"code":"bad_level","message":"level refused"}})", {{"x-request-id", "r-1"}},
       "quilla: API error bad_level (400): level refused", "r-1", 0s},
      {502, "  Bad Gateway\n", {}, "quilla: API error (502): Bad Gateway", "", 0s},
      {500, "", {}, "quilla: API error (500): Internal Server Error", "", 0s},
      {429, R"({"error":{"code":"slow_down"}})", {{"Retry-After", "7"}},
       R"(quilla: API error slow_down (429): {"error":{"code":"slow_down"}})", "", 7s},
      // A member of the wrong type is skipped, the others are taken.
      {409, R"({"error":{"code":7,"message":"conflict"}})", {}, "quilla: API error (409): conflict", "", 0s},
      {599, "", {}, "quilla: API error (599): ", "", 0s},
  };
  for (const Case& c : cases) {
    base::http::Response r;
    r.status = c.status;
    r.body = c.body;
    r.headers = c.headers;
    APIError e = decodeAPIError(r);
    EXPECT_EQ(e.Text(), c.text);
    EXPECT_EQ(e.RequestID, c.request_id);
    EXPECT_EQ(e.RetryAfter, c.retry_after);
    EXPECT_EQ(e.StatusCode, c.status);
  }
}

TEST(APIErrorTemporary, RetryableStatuses) {
  auto temporary = [](int status) {
    APIError e;
    e.StatusCode = status;
    return e.Temporary();
  };
  // 429 and the listed 5xx statuses, including the unassigned 599, are temporary; the other 4xx
  // statuses, 428 among them, are final.
  for (int s : {429, 500, 502, 503, 599}) EXPECT_TRUE(temporary(s)) << s;
  for (int s : {400, 401, 404, 409, 428, 499}) EXPECT_FALSE(temporary(s)) << s;
}

class TransportTest : public ::testing::Test {
 protected:
  standin::Server server_;
  Context bg_ = Context::Background();
};

TEST_F(TransportTest, Retries503WithBackoffAndTheSameKey) {
  // Three 503 replies and then success use every attempt the default three retries allow, and each
  // retry resends the same body and idempotency key.
  server_.Script({{503}, {503}, {503}, {200, R"({"data":{"message_id":"m-1"}})"}});
  Result<SendResult> r = MakeClient(server_.URL()).Send(bg_, Valid());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->MessageID, "m-1");
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  for (const auto& req : reqs) {
    EXPECT_EQ(req.Header("X-Idempotency-Key"), r->IdempotencyKey);
    EXPECT_EQ(req.body, reqs[0].body);
  }
  auto gaps = Gaps(reqs);
  // The lower bounds follow the backoff of 250 ms, 500 ms and 1 s, with 10 ms of slack for timer
  // granularity.
  EXPECT_GE(gaps[0], 240ms);
  EXPECT_GE(gaps[1], 490ms);
  EXPECT_GE(gaps[2], 990ms);
}

TEST_F(TransportTest, LastAttemptsErrorIsReturnedUnwrapped) {
  server_.Script({{503, "", {{"X-Request-ID", "a"}}}, {503, "", {{"X-Request-ID", "b"}}}});
  // One retry is allowed, so both attempts fail, and the returned error is the second reply's,
  // with no retry wrapper.
  Result<SendResult> r = MakeClient(server_.URL(), 1).Send(bg_, Valid());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "quilla: API error (503): Service Unavailable");
  ASSERT_NE(r.error().Find<APIError>(), nullptr);
  EXPECT_EQ(r.error().Find<APIError>()->RequestID, "b");
  EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(TransportTest, ClientErrorsAreNotRetried) {
  for (int status : {400, 401, 404, 409}) {
    server_.Script({{status, R"({"error":{"code":"c","message":"m"}})"}});
    const size_t before = server_.Requests().size();
    Result<SendResult> r = MakeClient(server_.URL()).Send(bg_, Valid());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "quilla: API error c (" + std::to_string(status) + "): m");
    EXPECT_EQ(server_.Requests().size(), before + 1) << status;
  }
}

TEST_F(TransportTest, RetryAfterSecondsIsHonouredBeyondTheCap) {
  // A Retry-After of 1 s replaces the 250 ms first backoff, so the gap is at least about one
  // second.
  server_.Script({{429, "", {{"Retry-After", "1"}}}, {200, R"({"status":"ok"})"}});
  ASSERT_TRUE(MakeClient(server_.URL()).Health(bg_).ok());
  auto gaps = Gaps(server_.Requests());
  ASSERT_EQ(gaps.size(), 1u);
  EXPECT_GE(gaps[0], 990ms);
}

TEST_F(TransportTest, DeadlineInsideALongRetryAfterEndsTheWait) {
  server_.Script({{429, "", {{"Retry-After", "30"}}}});
  // The 300 ms deadline ends the 30 s Retry-After wait, and the context's own error is returned
  // unwrapped.
  auto [ctx, cancel] = WithTimeout(bg_, 300ms);
  auto call = std::async(std::launch::async, [&, c = ctx] { return MakeClient(server_.URL()).Health(c); });
  // A wait that ignored the deadline would take 30 s.
  ASSERT_EQ(call.wait_for(20s), std::future_status::ready);
  Result<HealthResult> r = call.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "context deadline exceeded");
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(TransportTest, ReplySizeLimit) {
  // A quoted JSON string of exactly 1 << 20 bytes, counting its two quotes, sits at the limit and
  // is accepted.
  const std::string exact = "\"" + std::string((1 << 20) - 2, 'a') + "\"";
  server_.Script({{200, exact}});
  base::Result<std::string> ok = Do(MakeClient(server_.URL()), "GET", "/x");
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ(ok->size(), size_t{1} << 20);
  // One byte more fails at once, even on a status that would be retried.
  server_.Script({{503, std::string((1 << 20) + 1, 'a')}});
  const size_t before = server_.Requests().size();
  base::Result<std::string> big = Do(MakeClient(server_.URL()), "GET", "/x");
  EXPECT_EQ(big.error().Text(), "quilla: response exceeds 1 MiB");
  EXPECT_EQ(server_.Requests().size(), before + 1);
}

TEST_F(TransportTest, BodyCutShortIsAReadError) {
  // The reply is scripted to end before its 1000-byte body is complete; the read error fails the
  // call after one request.
  server_.Script({{200, std::string(1000, 'x'), {}, 0ms, true}});
  base::Result<std::string> r = Do(MakeClient(server_.URL()), "GET", "/x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("quilla: read response: ", 0), 0u) << r.error().Text();
  EXPECT_EQ(server_.Requests().size(), 1u);  // not retried
}

TEST_F(TransportTest, RefusedConnectionWithoutRetries) {
  testkit::RefusedPort refused;
  // With zero retries, the single refused connection comes back as a request failure, not as a
  // context error.
  Client c = MakeClient(refused.URL(), 0);
  Result<HealthResult> r = c.Health(bg_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("quilla: request failed: ", 0), 0u) << r.error().Text();
  EXPECT_FALSE(r.error().Is(Canceled()) || r.error().Is(DeadlineExceeded()));
}

TEST_F(TransportTest, TransportFailuresAreRetried) {
  testkit::RawServer raw(nullptr);  // closes every connection without replying
  // Two retries give three connections, each closed without a reply, before the failure is
  // returned.
  Result<HealthResult> r = MakeClient(raw.URL(), 2).Health(bg_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("quilla: request failed: ", 0), 0u) << r.error().Text();
  EXPECT_EQ(raw.Accepted(), 3u);
}

TEST_F(TransportTest, CancelledBeforeTheFirstAttempt) {
  auto [ctx, cancel] = WithCancel(bg_);
  // The first attempt then fails, and ctx.Err() is returned as is, without the request-failed
  // prefix.
  cancel();
  Result<HealthResult> r = MakeClient(server_.URL()).Health(ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(Canceled())) << r.error().Text();
  EXPECT_EQ(r.error().Text(), "context canceled");
}

TEST_F(TransportTest, CancelAbortsAnExchangeInProgress) {
  server_.Script({{200, R"({"status":"ok"})", {}, 30s}});
  auto [ctx, cancel] = WithCancel(bg_);
  auto call = std::async(std::launch::async, [&, c = ctx] { return MakeClient(server_.URL()).Health(c); });
  // Cancelling only once the server holds the request makes the cancel interrupt an exchange the
  // server delays for 30 s.
  ASSERT_TRUE(server_.WaitForRequests(1, 10s));
  cancel();
  ASSERT_EQ(call.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(call.get().error().Text(), "context canceled");
}

TEST_F(TransportTest, ClientTimeLimitIsATransportFailure) {
  // Without a context deadline the HTTP client's own limit ends the attempt.
  testkit::BlackholeListener hole;
  // The listener never answers, and the HTTPClient timeout is 200 ms with no retries. Because the
  // context itself has not ended, the timeout shows up as a request failure.
  Client c = MakeClient("http://127.0.0.1:" + std::to_string(hole.Port()), 0, 200ms);
  Result<HealthResult> r = c.Health(bg_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("quilla: request failed: ", 0), 0u) << r.error().Text();
}

TEST_F(TransportTest, HeadersAndURL) {
  // The trailing slash is stripped, so the path joins to /api/healthz; extra header names are
  // canonicalised and then replace a common header of the same name.
  Client c = MakeClient(server_.URL() + "/api/");
  const Headers extra = {{"x-custom", "1"}, {"accept", "text/plain"}};
  server_.Script({{200, "{}"}});
  ASSERT_TRUE(Do(c, "GET", "/healthz", &extra).ok());
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/api/healthz");
  EXPECT_EQ(reqs[0].Header("Accept"), "text/plain");  // an extra header replaces a common one
  EXPECT_EQ(reqs[0].Header("X-Custom"), "1");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "vessrin/0.4.0");
  // A space is a separator in an HTTP token, so the method is refused before any request is sent.
  EXPECT_EQ(Do(c, "BAD METHOD", "/x").error().Text(),
            "quilla: create request: invalid method \"BAD METHOD\"");
}

}  // namespace
}  // namespace quilla
