// The HTTP client against real loopback servers: cpp-httplib for ordinary
// exchanges and TLS, raw sockets (testkit) where the peer must misbehave.
#include "net/http.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/text.h"
#include "http_testing.h"
#include "testkit/peers.h"
#include "testkit/process.h"
#include "testkit/resolver_stub.h"
#include "testkit/temp_files.h"
#include "testkit/tls_certs.h"

namespace base::http {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Plain exchanges

TEST(HttpClient, PostSendsHeadersAndBodyAndReadsReply) {
  TestServer srv;
  Client client(10 * kSecond);
  Request req;
  req.method = "POST";
  req.url = srv.URL("/echo");
  req.headers = {{"Content-Type", "application/json", false},
                 {"X-Api-Key", "k-123", true}};
  req.body = Body(R"({"a":1})");

  auto resp = client.Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->reason, "OK");
  EXPECT_FALSE(resp->body_error) << resp->body_error.Text();
  EXPECT_FALSE(resp->too_large);
  EXPECT_EQ(resp->final_url, srv.URL("/echo"));
  EXPECT_EQ(resp->Header("x-served-by"), "echo");
  EXPECT_EQ(resp->Header("CONTENT-TYPE"), "application/json");
  EXPECT_EQ(resp->Header("X-Absent"), std::nullopt);

  const Echo e = ParseEcho(*resp);
  EXPECT_EQ(e.method, "POST");
  EXPECT_EQ(e.body, R"({"a":1})");
  EXPECT_EQ(e.Value("content-type"), "application/json");
  EXPECT_EQ(e.Value("x-api-key"), "k-123");
  EXPECT_EQ(e.Value("content-length"), "7");
}

// The request as it goes on the wire: the caller's headers in order and
// nothing that the caller did not ask for besides Host and Content-Length
// (no Accept, User-Agent, Expect, Accept-Encoding or form Content-Type).
TEST(HttpClient, SendsOnlyTheCallersHeadersInOrder) {
  struct Case {
    std::string method;
    std::string path;
    std::vector<Header> headers;
    std::string body;  // empty: none
    std::string want_head;  // after the Host line
  };
  const std::string big(5000, 'b');  // large enough for libcurl to want 100-continue
  const Case cases[] = {
      {"PUT", "/put?x=1", {{"Zeta", "1", false}, {"alpha", "2", false}, {"X-Empty", "", false},
                           {"Mid", "3", false}},
       big, "Zeta: 1\r\nalpha: 2\r\nX-Empty:\r\nMid: 3\r\nContent-Length: 5000\r\n\r\n"},
      {"GET", "/get", {}, "", "\r\n"},
      {"GET", "/get-with-body", {}, "q", "Content-Length: 1\r\n\r\n"},
      {"POST", "/post", {{"Accept", "application/json", false}}, "{}",
       "Accept: application/json\r\nContent-Length: 2\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    std::promise<std::string> seen;
    testkit::RawServer raw([&seen](testkit::RawConnection& conn) {
      seen.set_value(conn.request());
      conn.Write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    });
    Request req;
    req.method = c.method;
    req.url = raw.URL() + c.path;
    req.headers = c.headers;
    if (!c.body.empty()) req.body = Body(c.body);
    auto resp = Client(10 * kSecond).Do(Context::Background(), req);
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    EXPECT_EQ(resp->status, 204);

    auto fut = seen.get_future();
    ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
    const std::string request = fut.get();
    const std::string head = request.substr(0, request.find("\r\n\r\n") + 4);
    EXPECT_EQ(head, c.method + " " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(raw.Port()) + "\r\n" + c.want_head);
    EXPECT_EQ(request.substr(head.size()), c.body);
  }
}

TEST(HttpClient, MethodsWithAndWithoutBody) {
  TestServer srv;
  Client client(10 * kSecond);
  struct Case {
    std::string method;
    bool with_body;
    std::string want_length;  // Content-Length seen, or "" for none
  };
  const Case cases[] = {
      {"GET", false, ""},        {"DELETE", false, ""}, {"POST", false, "0"},
      {"PUT", true, "4"},        {"PATCH", true, "4"},  {"DELETE", true, "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Request req = Get(srv.URL("/echo"));
    req.method = c.method;
    if (c.with_body) req.body = Body("data");
    auto resp = client.Do(Context::Background(), req);
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    const Echo e = ParseEcho(*resp);
    EXPECT_EQ(e.method, c.method);
    EXPECT_EQ(e.body, c.with_body ? "data" : "");
    EXPECT_EQ(e.Value("content-length").value_or(""), c.want_length);
    EXPECT_FALSE(e.Has("content-type"));
  }

  Request head = Get(srv.URL("/bytes/10"));
  head.method = "HEAD";
  auto resp = client.Do(Context::Background(), head);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "");
  EXPECT_FALSE(resp->body_error) << resp->body_error.Text();
}

TEST(HttpClient, TheSameBodyIsSentOnEveryCall) {
  TestServer srv;
  Client client(10 * kSecond);
  Request req;
  req.method = "POST";
  req.url = srv.URL("/echo");
  req.body = Body("the same bytes each time");
  for (int i = 0; i < 2; ++i) {
    auto resp = client.Do(Context::Background(), req);
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    EXPECT_EQ(ParseEcho(*resp).body, "the same bytes each time");
  }
  EXPECT_EQ(*req.body, "the same bytes each time");
}

TEST(HttpClient, RefusesWhatCannotBeSent) {
  Client client(10 * kSecond);
  testkit::RefusedPort refused;
  const std::string url = refused.URL() + "/";
  struct Case {
    Request req;
    std::string want;
  };
  Request bad_method = Get(url);
  bad_method.method = "GE T";
  Request bad_scheme = Get("ftp://127.0.0.1/file");
  Request bad_url = Get("127.0.0.1/x");
  Request bad_name = Get(url);
  bad_name.headers = {{"X Bad", "v", false}};
  Request bad_value = Get(url);
  bad_value.headers = {{"X-Api-Key", "secret\r\nX-Injected: 1", true}};
  const Case cases[] = {
      {bad_method, R"(invalid method "GE T")"},
      {bad_scheme, R"(Get "ftp://127.0.0.1/file": unsupported protocol scheme "ftp")"},
      {bad_url, R"(parse "127.0.0.1/x": missing protocol scheme)"},
      {bad_name, "Get \"" + url + R"(": invalid header field name "X Bad")"},
      {bad_value, "Get \"" + url + R"(": invalid header field value for "X-Api-Key")"},
  };
  for (const Case& c : cases) {
    auto resp = client.Do(Context::Background(), c.req);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().Text(), c.want);
  }
}

TEST(HttpClient, ReasonPhraseComesFromTheStandardTable) {
  // The wire says something else; the reply carries the standard phrase.
  for (const auto& [status, want] : std::vector<std::pair<int, std::string>>{
           {429, "Too Many Requests"}, {502, "Bad Gateway"}, {299, ""}}) {
    testkit::RawServer raw([status = status](testkit::RawConnection& c) {
      c.Write("HTTP/1.1 " + std::to_string(status) +
              " Whatever The Server Says\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    auto resp = Client(10 * kSecond).Do(Context::Background(), Get(raw.URL()));
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    EXPECT_EQ(resp->status, status);
    EXPECT_EQ(resp->reason, want);
  }
}

// ---------------------------------------------------------------------------
// Time limits, refusals and cancellation

// A raw peer that reads the request, tells `arrived`, then answers only after
// the server stops or 30 s pass, so a client that does not give up in time
// gets a 200 instead of the error the test expects.
class StallingServer {
 public:
  explicit StallingServer(std::string head_and_part = "")
      : raw_([this, head_and_part](testkit::RawConnection& c) {
          if (!head_and_part.empty()) c.Write(head_and_part);
          {
            std::lock_guard lock(mu_);
            arrived_ = true;
          }
          cv_.notify_all();
          c.WaitForStop(30s);
          c.Write(head_and_part.empty() ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
                                        : std::string(1000, 'z'));
        }) {}

  std::string URL() const { return raw_.URL() + "/slow"; }
  // Waits (bounded) until a request has arrived.
  bool WaitArrived() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [this] { return arrived_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false;
  testkit::RawServer raw_;  // last: stopped first
};

TEST(HttpClient, TimeLimitOnAServerThatDoesNotAnswer) {
  StallingServer srv;
  auto resp = Client(200 * kMillisecond).Do(Context::Background(), Get(srv.URL()));
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Text(), "Get \"" + srv.URL() + "\": request timed out after 200ms");
  EXPECT_FALSE(IsContextError(resp.error()));
}

TEST(HttpClient, TimeLimitOnAListenerThatNeverAccepts) {
  testkit::BlackholeListener hole;
  const std::string url = "http://127.0.0.1:" + std::to_string(hole.Port()) + "/";
  Request req = Get(url);
  req.method = "POST";
  req.body = Body("x");
  auto resp = Client(300 * kMillisecond).Do(Context::Background(), req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Text(), "Post \"" + url + "\": request timed out after 300ms");
}

TEST(HttpClient, TimeLimitSpansAllRedirects) {
  // Each hop takes 150 ms: every hop is well within the limit, the chain is not.
  auto svr = std::make_unique<httplib::Server>();
  svr->Get(R"(/slow/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(150ms);
    const int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("done", "text/plain");
      return;
    }
    res.status = 302;
    res.set_header("Location", "/slow/" + std::to_string(n - 1));
  });
  TestServer srv(std::move(svr));
  auto resp = Client(400 * kMillisecond).Do(Context::Background(), Get(srv.URL("/slow/5")));
  ASSERT_FALSE(resp.ok());
  EXPECT_NE(resp.error().Text().find("request timed out after 400ms"), std::string::npos)
      << resp.error().Text();
}

TEST(HttpClient, TimeLimitWhileReadingTheBodyIsABodyError) {
  StallingServer srv("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nX-Early: 1\r\n\r\npartial");
  auto resp = Client(300 * kMillisecond).Do(Context::Background(), Get(srv.URL()));
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->Header("X-Early"), "1");
  EXPECT_EQ(resp->body, "partial");
  ASSERT_TRUE(resp->body_error);
  EXPECT_NE(resp->body_error.Text().find("timed out after 300ms"), std::string::npos)
      << resp->body_error.Text();
  EXPECT_FALSE(IsContextError(resp->body_error));
}

TEST(HttpClient, ConnectionRefused) {
  testkit::RefusedPort refused;
  const std::string url = refused.URL() + "/x";
  auto resp = Client(10 * kSecond).Do(Context::Background(), Get(url));
  ASSERT_FALSE(resp.ok());
  const std::string& text = resp.error().Text();
  EXPECT_EQ(text.rfind("Get \"" + url + "\": ", 0), 0) << text;
  EXPECT_NE(ToLowerAscii(text).find("connection refused"), std::string::npos) << text;
  EXPECT_FALSE(IsContextError(resp.error()));
}

TEST(HttpClient, CancelFromAnotherThreadEndsTheRequest) {
  StallingServer srv;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&srv, &cancel = cancel] {
    if (srv.WaitArrived()) cancel();
  });
  Request req = Get(srv.URL());
  req.method = "POST";
  req.body = Body("{}");
  auto resp = Client().Do(ctx, req);  // no time limit of its own
  canceller.join();
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(resp.error().Is(Canceled()));
  EXPECT_EQ(resp.error().Text(), "Post \"" + srv.URL() + "\": context canceled");
}

TEST(HttpClient, CancelWhileReadingTheBodyIsABodyError) {
  StallingServer srv("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst part");
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&srv, &cancel = cancel] {
    if (srv.WaitArrived()) cancel();
  });
  auto resp = Client().Do(ctx, Get(srv.URL()));
  canceller.join();
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  ASSERT_TRUE(resp->body_error);
  EXPECT_TRUE(resp->body_error.Is(Canceled()));
}

TEST(HttpClient, AContextThatHasEndedSendsNothing) {
  testkit::RawServer raw([](testkit::RawConnection& c) {
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto resp = Client(10 * kSecond).Do(ctx, Get(raw.URL()));
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(resp.error().Is(Canceled()));
  EXPECT_EQ(raw.Accepted(), 0u);
}

TEST(HttpClient, ContextDeadline) {
  StallingServer srv;
  auto [ctx, cancel] = WithTimeout(Context::Background(), 200 * kMillisecond);
  auto resp = Client(30 * kSecond).Do(ctx, Get(srv.URL()));
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(resp.error().Is(DeadlineExceeded()));
  EXPECT_EQ(resp.error().Text(), "Get \"" + srv.URL() + "\": context deadline exceeded");
}

TEST(HttpClient, ErrorTextsHideThePassword) {
  testkit::RefusedPort refused;
  const std::string port = std::to_string(refused.Port());
  auto resp = Client(10 * kSecond)
                  .Do(Context::Background(), Get("http://user:hunter2@127.0.0.1:" + port + "/"));
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Text().find("hunter2"), std::string::npos);
  EXPECT_EQ(resp.error().Text().rfind("Get \"http://user:xxxxx@127.0.0.1:" + port + "/\": ", 0),
            0)
      << resp.error().Text();
}

// ---------------------------------------------------------------------------
// Reply bodies

TEST(HttpClient, BodyLimit) {
  TestServer srv;
  Client client(10 * kSecond);
  constexpr size_t kMiB = 1 << 20;
  struct Case {
    size_t size;
    size_t limit;
    bool want_too_large;
    size_t want_read;
  };
  const Case cases[] = {
      {kMiB, kMiB, false, kMiB},
      {kMiB + 1, kMiB, true, kMiB + 1},
      {8 * kMiB, kMiB, true, kMiB + 1},
      {0, 0, false, 0},
      {5, 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
    for (bool sink : {false, true}) {
      Request req = Get(srv.URL("/bytes/" + std::to_string(c.size)));
      req.body_limit = c.limit;
      std::string sunk;
      if (sink) {
        req.body_sink = [&sunk](std::string_view chunk) {
          sunk.append(chunk);
          return Error();
        };
      }
      auto resp = client.Do(Context::Background(), req);
      ASSERT_TRUE(resp.ok()) << resp.error().Text();
      EXPECT_EQ(resp->status, 200);
      EXPECT_EQ(resp->too_large, c.want_too_large);
      EXPECT_FALSE(resp->body_error) << resp->body_error.Text();
      const std::string& got = sink ? sunk : resp->body;
      if (sink) {
        EXPECT_EQ(resp->body, "");
      }
      ASSERT_EQ(got.size(), c.want_read);
      for (size_t i = 0; i < got.size(); i += 4093) {
        ASSERT_EQ(got[i], static_cast<char>('a' + i % 26)) << i;
      }
    }
  }
}

TEST(HttpClient, SinkErrorBecomesTheBodyError) {
  TestServer srv;
  const Error refused = Error::New("disk full");
  Request req = Get(srv.URL("/bytes/100000"));
  req.body_sink = [&refused](std::string_view) { return refused; };
  auto resp = Client(10 * kSecond).Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_TRUE(resp->body_error.Is(refused)) << resp->body_error.Text();
}

TEST(HttpClient, BodyDroppedPartWayIsABodyError) {
  testkit::RawServer raw([](testkit::RawConnection& c) {
    c.Write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\nonly ten..");
  });
  auto resp = Client(10 * kSecond).Do(Context::Background(), Get(raw.URL()));
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->status, 503);
  EXPECT_EQ(resp->reason, "Service Unavailable");
  EXPECT_EQ(resp->body, "only ten..");
  ASSERT_TRUE(resp->body_error);
  EXPECT_FALSE(resp->body_error.Text().empty());
}

TEST(HttpClient, RefusedBodyReturnsWithoutWaitingForIt) {
  // The body never completes: only a client that stops at the head returns
  // without a body error.
  testkit::RawServer raw([](testkit::RawConnection& c) {
    c.Write("HTTP/1.1 204 No Content\r\nX-A: 1\r\nContent-Length: 100\r\n\r\npart");
    c.WaitForStop();
  });
  Request req = Get(raw.URL());
  std::vector<int> asked;
  req.accept_body = [&](int status) {
    asked.push_back(status);
    return false;
  };
  auto resp = Client(30 * kSecond).Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->status, 204);
  EXPECT_EQ(resp->Header("X-A"), "1");
  EXPECT_EQ(resp->body, "");
  EXPECT_FALSE(resp->body_error) << resp->body_error.Text();
  EXPECT_EQ(asked, std::vector<int>{204});
}

TEST(HttpClient, HeadOnlyReadsLongHeadsAndSkipsRedirectBodies) {
  // A head-only exchange reads in small pieces: a header line and a skipped
  // redirect body, each longer than one piece, arrive whole.
  const std::string long_value(8000, 'v');
  const std::string redirect_body(5000, 'r');
  testkit::RawServer raw([&](testkit::RawConnection& c) {
    if (c.request().rfind("GET /start ", 0) == 0) {
      c.Write("HTTP/1.1 302 Found\r\nLocation: /end\r\nConnection: close\r\nContent-Length: " +
              std::to_string(redirect_body.size()) + "\r\n\r\n" + redirect_body);
      return;
    }
    c.Write("HTTP/1.1 200 OK\r\nX-Long: " + long_value + "\r\nX-After: 1\r\n"
            "Content-Length: 100\r\n\r\npart");
    c.WaitForStop();
  });
  Request req = Get(raw.URL() + "/start");
  req.accept_body = [](int) { return false; };
  req.receive_buffer = 1024;
  auto resp = Client(30 * kSecond).Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->Header("X-Long"), long_value);
  EXPECT_EQ(resp->Header("X-After"), "1");
  EXPECT_EQ(resp->final_url, raw.URL() + "/end");
  EXPECT_FALSE(resp->body_error) << resp->body_error.Text();
}

TEST(HttpClient, ConnectionClosedBeforeTheReplyIsAnError) {
  testkit::RawServer raw(nullptr);  // closes every connection at once
  auto resp = Client(10 * kSecond).Do(Context::Background(), Get(raw.URL()));
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Text().rfind("Get \"" + raw.URL() + "\": ", 0), 0)
      << resp.error().Text();
}

TEST(HttpClient, AcceptBodyDecidesByTheFinalStatus) {
  TestServer server;
  Client client;
  for (const auto& [path, accept, want_body] :
       {std::tuple{"/bytes/5", true, "abcde"}, {"/bytes/5", false, ""}, {"/chain/2", true,
                                                                          "end of chain"}}) {
    SCOPED_TRACE(path);
    Request req = Get(server.URL(path));
    std::vector<int> asked;
    std::string sunk;
    req.accept_body = [&, accept = accept](int status) {
      asked.push_back(status);
      return accept;
    };
    req.body_sink = [&](std::string_view chunk) {
      sunk.append(chunk);
      return Error();
    };
    Result<Response> resp = client.Do(Context::Background(), req);
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    EXPECT_EQ(resp->status, 200);
    EXPECT_FALSE(resp->body_error) << resp->body_error.Text();
    EXPECT_EQ(sunk, want_body);
    EXPECT_EQ(asked, std::vector<int>{200});  // once, not for the redirects
  }
}

// ---------------------------------------------------------------------------
// Several threads on one client

TEST(HttpClient, OneClientFromSeveralThreads) {
  TestServer srv;
  const Client client(10 * kSecond);
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        Request req = Get(srv.URL("/echo"));
        req.method = "POST";
        req.body = Body("thread " + std::to_string(t));
        auto resp = client.Do(Context::Background(), req);
        if (resp.ok() && ParseEcho(*resp).body == "thread " + std::to_string(t)) ++ok[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(4, 5));
}

// ---------------------------------------------------------------------------
// Batches: many exchanges on one thread

// Every exchange of a batch ends as Do would end it, each on its own terms:
// a stalled one holds up none of the others (it is cancelled only once all
// of them are done), and the callbacks run once each, on the thread that
// runs the batch.
TEST(HttpBatch, EachExchangeEndsOnItsOwnTerms) {
  TestServer srv;
  StallingServer stall;
  testkit::RefusedPort refused;
  const Client fast(10 * kSecond);

  Batch batch;
  std::vector<std::string> order;
  std::map<std::string, Result<Response>> got;
  std::map<std::string, int> calls;
  bool all_on_this_thread = true;
  const std::thread::id here = std::this_thread::get_id();
  auto [stall_ctx, stop_stall] = WithCancel(Context::Background());
  constexpr size_t kOthers = 11;
  auto add = [&, &stop_stall = stop_stall](const std::string& name, const Client& client,
                                           const Context& ctx, Request req) {
    batch.Add(client, ctx, std::move(req), [&, name](Result<Response> r) {
      all_on_this_thread = all_on_this_thread && std::this_thread::get_id() == here;
      order.push_back(name);
      ++calls[name];
      got.insert_or_assign(name, std::move(r));
      if (order.size() == kOthers) stop_stall();
    });
  };
  add("stalled", Client(), stall_ctx, Get(stall.URL()));
  // (More at once would meet the test server's short listen backlog.)
  for (int i = 0; i < 6; ++i) {
    Request req = Get(srv.URL("/echo"));
    req.method = "POST";
    req.body = Body("exchange " + std::to_string(i));
    add("echo" + std::to_string(i), fast, Context::Background(), req);
  }
  add("chain", fast, Context::Background(), Get(srv.URL("/chain/3")));
  add("refused", fast, Context::Background(), Get(refused.URL() + "/x"));
  Request limited = Get(srv.URL("/bytes/100"));
  limited.body_limit = 10;
  add("limited", fast, Context::Background(), limited);
  Request bad = Get(srv.URL("/echo"));
  bad.method = "BAD METHOD";
  add("bad", fast, Context::Background(), bad);
  auto [ended, cancel] = WithCancel(Context::Background());
  cancel();
  add("ended", fast, ended, Get(srv.URL("/echo")));
  EXPECT_TRUE(order.empty()) << "callbacks run inside Run only";

  batch.Run();

  EXPECT_TRUE(all_on_this_thread);
  ASSERT_EQ(order.size(), kOthers + 1);
  for (const auto& [name, n] : calls) EXPECT_EQ(n, 1) << name;
  EXPECT_EQ(order.back(), "stalled");
  for (int i = 0; i < 6; ++i) {
    const auto& r = got.at("echo" + std::to_string(i));
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(ParseEcho(*r).body, "exchange " + std::to_string(i));
  }
  ASSERT_TRUE(got.at("chain").ok());
  EXPECT_EQ(got.at("chain")->body, "end of chain");
  EXPECT_EQ(got.at("chain")->final_url, srv.URL("/chain/0"));
  ASSERT_FALSE(got.at("refused").ok());
  EXPECT_NE(ToLowerAscii(got.at("refused").error().Text()).find("connection refused"),
            std::string::npos);
  ASSERT_TRUE(got.at("limited").ok());
  EXPECT_TRUE(got.at("limited")->too_large);
  EXPECT_EQ(got.at("limited")->body, "abcdefghijk");
  ASSERT_FALSE(got.at("bad").ok());
  EXPECT_EQ(got.at("bad").error().Text(), "invalid method \"BAD METHOD\"");
  ASSERT_FALSE(got.at("ended").ok());
  EXPECT_TRUE(got.at("ended").error().Is(Canceled()));
  ASSERT_FALSE(got.at("stalled").ok());
  EXPECT_EQ(got.at("stalled").error().Text(), "Get \"" + stall.URL() + "\": context canceled");
}

// One exchange's time limit ends that exchange only: the other one, with
// no limit, is still running when the first has ended.
TEST(HttpBatch, ATimeLimitEndsOnlyItsOwnExchange) {
  StallingServer first;
  StallingServer second;
  auto [ctx, cancel] = WithCancel(Context::Background());
  Batch batch;
  std::optional<Result<Response>> a, b;
  bool second_was_running = false;
  batch.Add(Client(300 * kMillisecond), Context::Background(), Get(first.URL()),
            [&, &cancel = cancel](Result<Response> r) {
              a.emplace(std::move(r));
              second_was_running = !b.has_value();
              cancel();
            });
  batch.Add(Client(), ctx, Get(second.URL()), [&](Result<Response> r) { b.emplace(std::move(r)); });
  batch.Run();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(second_was_running);
  ASSERT_FALSE(a->ok());
  EXPECT_EQ(a->error().Text(), "Get \"" + first.URL() + "\": request timed out after 300ms");
  ASSERT_FALSE(b->ok());
  EXPECT_EQ(b->error().Text(), "Get \"" + second.URL() + "\": context canceled");
}

// A batch serves one Run after another: an empty Run returns at once and
// calls nothing; an exchange that a callback adds during a Run is left for
// the next Run, which drives it; a Run after that has nothing left to call.
TEST(HttpBatch, EachRunDrivesWhatWasAddedBeforeIt) {
  TestServer srv;
  const Client client(10 * kSecond);
  Batch batch;
  std::vector<std::string> calls;
  batch.Run();
  EXPECT_TRUE(calls.empty());

  auto echo = [&](const std::string& text) {
    Request req = Get(srv.URL("/echo"));
    req.method = "POST";
    req.body = Body(text);
    return req;
  };
  batch.Add(client, Context::Background(), echo("first"), [&](Result<Response> r) {
    calls.push_back(r.ok() ? ParseEcho(*r).body : r.error().Text());
    batch.Add(client, Context::Background(), echo("second"), [&](Result<Response> r2) {
      calls.push_back(r2.ok() ? ParseEcho(*r2).body : r2.error().Text());
    });
  });
  batch.Run();
  EXPECT_EQ(calls, std::vector<std::string>{"first"});
  batch.Run();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  batch.Run();
  EXPECT_EQ(calls.size(), 2u);
}

// Runs the BatchLookups tests below in a child of this binary whose name
// lookups go to the getaddrinfo stub, which logs each one: the 300
// exchanges of one batch name two hosts on one port, and the names are
// looked up once each.
TEST(HttpBatch, ExchangesNamingOneHostShareALookup) {
  if (std::getenv("PEMBLET_BATCH_LOOKUP_CHILD") != nullptr) GTEST_SKIP() << "the child";
  testkit::TempDir dir;
  const std::string log = dir.Join("lookups");
  testkit::Env env = testkit::BaseEnv();
  testkit::UseResolverStub(env, "one.test=127.0.0.1,two.test=127.0.0.1", log);
  env["PEMBLET_BATCH_LOOKUP_CHILD"] = "1";
  const testkit::RunResult r =
      testkit::Run({std::filesystem::read_symlink("/proc/self/exe").string(),
                    "--gtest_filter=BatchLookups.*"}, env, "", 60s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  std::vector<std::string> names = testkit::LookedUpNames(log);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one.test", "two.test"}));
}

// Every exchange connects to a listener that accepts nothing, so each one
// ends by its time limit, which it meets only once its name was looked up
// and its connection opened. More exchanges than one multi handle of the
// transport holds.
TEST(BatchLookups, OneLookupPerHostAndPort) {
  if (std::getenv("PEMBLET_BATCH_LOOKUP_CHILD") == nullptr) GTEST_SKIP() << "runs in a child";
  testkit::LoopbackListener listener;
  const Client client(500 * kMillisecond);
  const std::string port = std::to_string(listener.Port());
  Batch batch;
  std::vector<std::string> errors;
  for (int i = 0; i < 300; ++i) {
    const std::string url =
        "http://" + std::string(i % 10 == 0 ? "two" : "one") + ".test:" + port + "/" +
        std::to_string(i);
    batch.Add(client, Context::Background(), Get(url), [&errors, url](Result<Response> r) {
      errors.push_back(r.ok() ? "a reply from " + url : r.error().Text());
    });
  }
  batch.Run();
  ASSERT_EQ(errors.size(), 300u);
  for (const std::string& e : errors) {
    EXPECT_NE(e.find("request timed out after 500ms"), std::string::npos) << e;
  }
}

// ---------------------------------------------------------------------------
// HTTPS

class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = new testkit::TestCertificates(); }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(certs_->Ok()); }
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
  }

  static std::unique_ptr<TestServer> StartServer() {
    auto svr = std::make_unique<httplib::SSLServer>(certs_->CertFile().c_str(),
                                                    certs_->KeyFile().c_str());
    EXPECT_TRUE(svr->is_valid());
    return std::make_unique<TestServer>(std::move(svr), "https");
  }

  static testkit::TestCertificates* certs_;
};
testkit::TestCertificates* Tls::certs_ = nullptr;

TEST_F(Tls, TrustedThroughSSLCertFile) {
  auto srv = StartServer();
  ASSERT_EQ(setenv("SSL_CERT_FILE", certs_->CAFile().c_str(), 1), 0);
  Request req = Get(srv->URL("/echo"));
  req.method = "POST";
  req.body = Body("over tls");
  auto resp = Client(10 * kSecond).Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(ParseEcho(*resp).body, "over tls");
}

TEST_F(Tls, TrustedThroughSSLCertDir) {
  auto srv = StartServer();
  // A hashed directory as OpenSSL reads it.
  testkit::TempDir certs;
  const testkit::RunResult hash = testkit::Run(
      {"openssl", "x509", "-hash", "-noout", "-in", certs_->CAFile()}, testkit::BaseEnv());
  ASSERT_EQ(hash.status, 0) << hash.err;
  const auto pem = testkit::ReadFile(certs_->CAFile());
  ASSERT_TRUE(pem);
  certs.WriteFile(hash.out.substr(0, hash.out.find('\n')) + ".0", *pem);
  ASSERT_EQ(setenv("SSL_CERT_DIR", certs.path().c_str(), 1), 0);
  auto resp = Client(10 * kSecond).Do(Context::Background(), Get(srv->URL("/echo")));
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
}

// A redirect from https to http is followed by default (as a probe of any
// web page needs) and refused when the request keeps to https.
TEST_F(Tls, DowngradeFollowedUnlessRefused) {
  auto srv = StartServer();
  TestServer plain;
  ASSERT_EQ(setenv("SSL_CERT_FILE", certs_->CAFile().c_str(), 1), 0);
  Request req = Get(srv->URL("/redirect/302?to=" + plain.URL("/echo")));
  auto followed = Client(10 * kSecond).Do(Context::Background(), req);
  ASSERT_TRUE(followed.ok()) << followed.error().Text();
  EXPECT_EQ(followed->status, 200);

  req.keep_https = true;
  auto refused = Client(10 * kSecond).Do(Context::Background(), req);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Has<InsecureRedirect>());
  EXPECT_EQ(refused.error().Text(), "Get \"" + req.url +
                                        "\": redirect from https to http refused: \"" +
                                        plain.URL("/echo") + "\"");
}

// The request's TLS set-up sees the context of each new https connection,
// and plain http has none.
TEST_F(Tls, SetupSeesTheTLSContext) {
  auto srv = StartServer();
  TestServer plain;
  ASSERT_EQ(setenv("SSL_CERT_FILE", certs_->CAFile().c_str(), 1), 0);
  int calls = 0;
  void* seen = nullptr;
  for (const std::string& url : {srv->URL("/echo"), plain.URL("/echo")}) {
    Request req = Get(url);
    req.tls_setup = [&](void* tls_context) {
      ++calls;
      seen = tls_context;
    };
    auto resp = Client(10 * kSecond).Do(Context::Background(), req);
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    EXPECT_EQ(resp->status, 200);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_NE(seen, nullptr);
}

TEST_F(Tls, UntrustedCertificateIsRefused) {
  auto srv = StartServer();
  auto resp = Client(10 * kSecond).Do(Context::Background(), Get(srv->URL("/echo")));
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Text().rfind("Get \"" + srv->URL("/echo") + "\": ", 0), 0)
      << resp.error().Text();
  EXPECT_NE(ToLowerAscii(resp.error().Text()).find("certificate"), std::string::npos)
      << resp.error().Text();
}

}  // namespace
}  // namespace base::http
