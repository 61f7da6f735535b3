// The redirect policy through the client, against loopback servers: the
// method and body on each kind of redirect, where a Location leads, the
// headers that stay with their origin, and the limits on what is followed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/context.h"
#include "http_testing.h"
#include "net/http.h"

namespace base::http {
namespace {

TEST(HttpClient, RedirectMethodRules) {
  TestServer srv;
  Client client(10 * kSecond);
  struct Case {
    int code;
    std::string method;
    std::string want_method;
    bool want_body;  // and with it its Content-Type
  };
  const Case cases[] = {
      {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
      {303, "PUT", "GET", false},  {307, "POST", "POST", true}, {308, "POST", "POST", true},
      {307, "PUT", "PUT", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.method);
    Request req;
    req.method = c.method;
    req.url = srv.URL("/redirect/" + std::to_string(c.code) + "?to=/echo/next");
    req.body = Body("payload");
    req.headers = {{"Content-Type", "text/plain", false}, {"X-Keep", "yes", false}};
    auto resp = client.Do(Context::Background(), req);
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->final_url, srv.URL("/echo/next"));
    // Only the final reply's headers are kept.
    EXPECT_EQ(resp->Header("X-Hop"), std::nullopt);
    EXPECT_EQ(resp->Header("X-Served-By"), "echo");
    const Echo e = ParseEcho(*resp);
    EXPECT_EQ(e.method, c.want_method);
    EXPECT_EQ(e.path, "/echo/next");
    EXPECT_EQ(e.Value("x-keep"), "yes");
    if (c.want_body) {
      EXPECT_EQ(e.body, "payload");
      EXPECT_EQ(e.Value("content-type"), "text/plain");
    } else {
      EXPECT_EQ(e.body, "");
      EXPECT_FALSE(e.Has("content-type"));
    }
  }
}

TEST(HttpClient, RedirectLocationIsResolvedAgainstTheCurrentURL) {
  TestServer srv;
  TestServer other;
  Client client(10 * kSecond);
  const std::string other_hostport = "127.0.0.1:" + std::to_string(other.Port());
  struct Case {
    std::string location;
    std::string want_final;
  };
  const Case cases[] = {
      {"/echo/abs", srv.URL("/echo/abs")},
      {"echo/rel", srv.URL("/redirect/echo/rel")},
      {"../echo/up", srv.URL("/echo/up")},
      {"//" + other_hostport + "/echo/x", other.URL("/echo/x")},
      {other.URL("/echo/full"), other.URL("/echo/full")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    // httplib decodes the query, so the Location is given escaped.
    std::string escaped;
    for (char ch : c.location) {
      if (ch == '/' || ch == ':' || ch == '.') {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(ch));
        escaped += buf;
      } else {
        escaped += ch;
      }
    }
    auto resp = client.Do(Context::Background(), Get(srv.URL("/redirect/302?to=" + escaped)));
    if (c.want_final == srv.URL("/redirect/echo/rel")) {
      // Not routed: the server answers 404, which is still the final reply.
      ASSERT_TRUE(resp.ok()) << resp.error().Text();
      EXPECT_EQ(resp->status, 404);
    } else {
      ASSERT_TRUE(resp.ok()) << resp.error().Text();
      EXPECT_EQ(resp->status, 200);
    }
    EXPECT_EQ(resp->final_url, c.want_final);
  }
}

TEST(HttpClient, RedirectWithoutLocationIsTheReply) {
  TestServer srv;
  auto resp = Client(10 * kSecond).Do(Context::Background(), Get(srv.URL("/redirect/302")));
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->status, 302);
  EXPECT_EQ(resp->reason, "Found");
  EXPECT_EQ(resp->body, "moved");
}

TEST(HttpClient, SensitiveHeadersStayWithTheOrigin) {
  TestServer a;
  TestServer b;
  Client client(10 * kSecond);
  struct Case {
    std::string target;
    bool want_key;
  };
  const Case cases[] = {
      {a.URL("/echo"), true},
      {"http://localhost:" + std::to_string(a.Port()) + "/echo", false},  // another host
      {b.URL("/echo"), false},                                            // another port
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Request req = Get(a.URL("/redirect/307?to=" + c.target));
    req.headers = {{"X-Api-Key", "secret-key", true}, {"X-Trace", "t1", false}};
    auto resp = client.Do(Context::Background(), req);
    ASSERT_TRUE(resp.ok()) << resp.error().Text();
    ASSERT_EQ(resp->status, 200);
    const Echo e = ParseEcho(*resp);
    EXPECT_EQ(e.Has("x-api-key"), c.want_key);
    EXPECT_EQ(e.Value("x-trace"), "t1");
  }
}

TEST(HttpClient, TenRedirectsAreFollowedAndTheEleventhFails) {
  TestServer srv;
  Client client(10 * kSecond);
  auto ok = client.Do(Context::Background(), Get(srv.URL("/chain/10")));
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "end of chain");
  EXPECT_EQ(ok->final_url, srv.URL("/chain/0"));

  auto bad = client.Do(Context::Background(), Get(srv.URL("/chain/11")));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Text().find("stopped after 10 redirects"), std::string::npos)
      << bad.error().Text();
  EXPECT_EQ(bad.error().Text().rfind("Get \"" + srv.URL("/chain/"), 0), 0) << bad.error().Text();
  EXPECT_FALSE(IsContextError(bad.error()));
}

TEST(HttpClient, RedirectToAnotherProtocolFails) {
  TestServer srv;
  auto resp = Client(10 * kSecond)
                  .Do(Context::Background(), Get(srv.URL("/redirect/302?to=file%3A%2F%2F%2Fetc%2Fpasswd")));
  ASSERT_FALSE(resp.ok());
  EXPECT_NE(resp.error().Text().find("unsupported protocol scheme \"file\""), std::string::npos)
      << resp.error().Text();
}

}  // namespace
}  // namespace base::http
