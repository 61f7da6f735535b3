#include "net/url.h"

#include <gtest/gtest.h>

#include <string>

namespace base::http {
namespace {

TEST(URL, ParseKeepsTheParts) {
  struct Case {
    std::string text;
    URL want;
    std::string want_string;  // String(); empty: the text itself
  };
  const Case cases[] = {
      {"http://example.test", {"http", "", "example.test", "", "", "", "", false, false}, ""},
      {"HTTPS://Example.test:8443/a/b/", {"https", "", "Example.test", "8443", "/a/b/", "", "", false, false},
       "https://Example.test:8443/a/b/"},
      {"http://u:p%40ss@h:1/p?q=1&r#frag", {"http", "u:p%40ss", "h", "1", "/p", "q=1&r", "frag", true, true}, ""},
      {"http://h/?", {"http", "", "h", "", "/", "", "", true, false}, ""},
      {"http://h/#", {"http", "", "h", "", "/", "", "", false, true}, ""},
      {"http://h?x#y?z", {"http", "", "h", "", "", "x", "y?z", true, true}, ""},
      {"http://[::1]:8080/x", {"http", "", "::1", "8080", "/x", "", "", false, false}, ""},
      {"http://[fe80::1%25eth0]/", {"http", "", "fe80::1%25eth0", "", "/", "", "", false, false}, ""},
      {"http://user@h/", {"http", "user", "h", "", "/", "", "", false, false}, ""},
      {"http://h/a b/%7a", {"http", "", "h", "", "/a b/%7a", "", "", false, false}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = ParseURL(c.text);
    ASSERT_TRUE(u.ok()) << u.error().Text();
    EXPECT_EQ(u->scheme, c.want.scheme);
    EXPECT_EQ(u->userinfo, c.want.userinfo);
    EXPECT_EQ(u->host, c.want.host);
    EXPECT_EQ(u->port, c.want.port);
    EXPECT_EQ(u->path, c.want.path);
    EXPECT_EQ(u->query, c.want.query);
    EXPECT_EQ(u->fragment, c.want.fragment);
    EXPECT_EQ(u->has_query, c.want.has_query);
    EXPECT_EQ(u->has_fragment, c.want.has_fragment);
    EXPECT_EQ(u->String(), c.want_string.empty() ? c.text : c.want_string);
  }
}

TEST(URL, Redacted) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://u:secret@h:1/p?q", "http://u:xxxxx@h:1/p?q"},
      {"http://u:@h/", "http://u:xxxxx@h/"},
      {"http://u@h/", "http://u@h/"},
      {"http://h/", "http://h/"},
  };
  for (const auto& [in, want] : cases) {
    auto u = ParseURL(in);
    ASSERT_TRUE(u.ok()) << u.error().Text();
    EXPECT_EQ(u->Redacted(), want);
    EXPECT_EQ(u->String(), in);
  }
}

// The password is hidden whether the text parses or not, found where
// ParseURL finds it.
TEST(URL, RedactURLHidesThePassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://u:secret@h:1/p?q", "http://u:xxxxx@h:1/p?q"},
      {"HTTPS://u:secret@h", "HTTPS://u:xxxxx@h"},
      {"http://u:@h/", "http://u:xxxxx@h/"},
      {"http://u:a:b@c@h:99999/x@y", "http://u:xxxxx@h:99999/x@y"},  // userinfo to the last '@'
      {"http://u:s e c r e t@h/", "http://u:xxxxx@h/"},
      {"http://u:secret@[::1/", "http://u:xxxxx@[::1/"},
      {"//u:secret@h/p", "//u:xxxxx@h/p"},
      {"u:secret@proxy:3128", "u:xxxxx@proxy:3128"},
      {"socks5h://u:secret@127.0.0.1:1080", "socks5h://u:xxxxx@127.0.0.1:1080"},
      {"http://u@h/", "http://u@h/"},
      {"http://h/a:b@c", "http://h/a:b@c"},  // in the path: not a password
      {"http://h/?a:b@c", "http://h/?a:b@c"},
      {"http://h:1", "http://h:1"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(RedactURL(in), want) << in;
}

TEST(URL, ParseRefuses) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(parse "": missing protocol scheme)"},
      {"example.test/x", R"(parse "example.test/x": missing protocol scheme)"},
      {"://h", R"(parse "://h": missing protocol scheme)"},
      {"1http://h", R"(parse "1http://h": missing protocol scheme)"},
      {"http:h/x", R"(parse "http:h/x": not an absolute URL (scheme://host/...))"},
      {"http://", R"(parse "http://": missing host)"},
      {"http:///path", R"(parse "http:///path": missing host)"},
      {"http://h:80x/", R"(parse "http://h:80x/": invalid port ":80x" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://h\n/", R"(parse "http://h\n/": invalid control character in URL)"},
      {"http://a b/", R"(parse "http://a b/": invalid character in host name "a b")"},
      {"http://h/a%zzb", R"(parse "http://h/a%zzb": invalid URL escape "%zz")"},
      {"http://h/a%2", R"(parse "http://h/a%2": invalid URL escape "%2")"},
      {"http://h/#%g0", R"(parse "http://h/#%g0": invalid URL escape "%g0")"},
      // A URL that does not parse still shows no password.
      {"http://u:secret@h:99x/", R"(parse "http://u:xxxxx@h:99x/": invalid port ":99x" after host)"},
      {"http://u:sec\tret@h/", R"(parse "http://u:xxxxx@h/": invalid control character in URL)"},
  };
  for (const auto& [in, want] : cases) {
    auto u = ParseURL(in);
    ASSERT_FALSE(u.ok()) << in;
    EXPECT_EQ(u.error().Text(), want);
  }
}

}  // namespace
}  // namespace base::http
