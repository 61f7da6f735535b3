// The proxy decision: which variable wins, what bypasses the proxy, and
// that a loopback target never goes through it, however it is spelt.
#include "proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace base::http {
namespace {

struct Decision {
  std::string scheme, host;
  std::map<std::string, std::string> env;
  std::string want;  // "" for a direct connection, "error: <text>" for an error
};

std::string Decide(const Decision& d) {
  auto getenv = [&d](const char* name) -> const char* {
    auto it = d.env.find(name);
    return it == d.env.end() ? nullptr : it->second.c_str();
  };
  Result<std::optional<Proxy>> p = ProxyFor(d.scheme, d.host, getenv);
  if (!p.ok()) return "error: " + p.error().Text();
  if (!*p) return "";
  return (*p)->variable + " " + (*p)->scheme + "://" + (*p)->host + ":" + (*p)->port;
}

TEST(ProxyFor, Decisions) {
  const std::string p = "http://proxy.test:3128";
  const Decision cases[] = {
      {"http", "api.test", {}, ""},
      {"http", "api.test", {{"http_proxy", p}}, "http_proxy http://proxy.test:3128"},
      // HTTP_PROXY is never read; HTTPS_PROXY is.
      {"http", "api.test", {{"HTTP_PROXY", p}}, ""},
      {"https", "api.test", {{"HTTPS_PROXY", p}}, "HTTPS_PROXY http://proxy.test:3128"},
      {"https", "api.test", {{"https_proxy", p}, {"HTTPS_PROXY", "http://other:1"}},
       "https_proxy http://proxy.test:3128"},
      {"https", "api.test", {{"ALL_PROXY", "socks5h://s.test"}}, "ALL_PROXY socks5h://s.test:1080"},
      // The first variable set decides, even when it is empty.
      {"https", "api.test", {{"https_proxy", ""}, {"all_proxy", p}}, ""},
      {"https", "api.test", {{"all_proxy", "proxy.test"}}, "all_proxy http://proxy.test:1080"},
      {"https", "api.test", {{"all_proxy", "https://proxy.test"}}, "all_proxy https://proxy.test:443"},
      {"https", "api.test", {{"all_proxy", "socks://[::1]:9"}}, "all_proxy socks4://::1:9"},
      {"https", "api.test", {{"all_proxy", "ftp://u:secret@proxy.test"}},
       "error: unsupported proxy scheme \"ftp\" in all_proxy"},
      {"https", "api.test", {{"all_proxy", "http://u:secret@[bad"}},
       "error: invalid proxy setting in all_proxy: Bad IPv6 address"},
      // Loopback, however spelt.
      {"http", "127.0.0.1", {{"http_proxy", p}}, ""},
      {"http", "127.1", {{"http_proxy", p}}, ""},
      {"http", "2130706433", {{"http_proxy", p}}, ""},
      {"http", "0x7f000001", {{"http_proxy", p}}, ""},
      {"http", "127.0.0.1.", {{"http_proxy", p}}, ""},
      {"http", "[::1]", {{"http_proxy", p}}, ""},
      {"http", "[::ffff:127.0.0.1]", {{"http_proxy", p}}, ""},
      {"http", "localhost.", {{"http_proxy", p}}, ""},
      {"http", "LOCALHOST", {{"http_proxy", p}}, ""},
      {"http", "a.localhost", {{"http_proxy", p}}, ""},
      {"http", "128.0.0.1", {{"http_proxy", p}}, "http_proxy http://proxy.test:3128"},
      {"http", "localhost.test", {{"http_proxy", p}}, "http_proxy http://proxy.test:3128"},
      {"http", "notlocalhost", {{"http_proxy", p}}, "http_proxy http://proxy.test:3128"},
      // no_proxy, then NO_PROXY.
      {"http", "api.test", {{"http_proxy", p}, {"no_proxy", "api.test"}}, ""},
      {"http", "api.test", {{"http_proxy", p}, {"NO_PROXY", "api.test"}}, ""},
      {"http", "api.test", {{"http_proxy", p}, {"no_proxy", "x"}, {"NO_PROXY", "api.test"}},
       "http_proxy http://proxy.test:3128"},
  };
  for (const Decision& d : cases) {
    SCOPED_TRACE(d.scheme + "://" + d.host);
    EXPECT_EQ(Decide(d), d.want);
  }
}

TEST(NoProxy, Matches) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"*", "anything.test", true},
      {" * ", "anything.test", true},
      {"a.test,*", "b.test", false},
      {"api.test", "api.test", true},
      {"api.test", "API.Test.", true},
      {".test", "api.test", true},
      {"test", "api.test", true},
      {"test.", "api.test", true},
      {"pi.test", "api.test", false},
      {"api.test", "test", false},
      {"a.test b.test,\tc.test", "c.test", true},
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.1.2.3", false},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.1.2.4", false},
      {"::1", "[::1]", true},
      {"2001:db8::/32", "[2001:db8::5]", true},
      {"2001:db8::/32", "[2001:db9::5]", false},
      {"10.0.0.0/8", "10.test", false},
      {"", "api.test", false},
  };
  for (const auto& [list, host, want] : cases) {
    SCOPED_TRACE(list + " / " + host);
    EXPECT_EQ(NoProxyMatches(list, host), want);
  }
}

}  // namespace
}  // namespace base::http
