// What the client makes of a URL's text where it follows a redirect, plans
// a hop's route and reads a proxy setting, on a wide set of inputs: the
// target a Location leads to (its text, its text on the wire and the text
// shown), the host and port connected to, the proxy's scheme, host and
// port, and the reason a text is refused. The expected results are those of
// libcurl's URL parser, which the client used before it read URLs itself.
#include "url_reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "http_redirect.h"
#include "http_route.h"
#include "net/http.h"
#include "net/url.h"
#include "proxy.h"

namespace base::http::internal {
namespace {

// The hop that a 302 to `location` from `from` leads to: its URL's text,
// then " => " and its text on the wire and " [" the text shown "]" where
// they differ; or "error: " and why it cannot be followed.
std::string Follow(const std::string& from, const std::string& location) {
  Result<URL> u = ParseURL(from);
  if (!u.ok()) return "base: " + u.error().Text();
  HopPlan hop;
  hop.method = "GET";
  hop.url = *u;
  hop.wire_url = WireURL(*u);
  Request req;
  req.url = from;
  bool body_dropped = false;
  if (Error err = NextHop(hop, 302, location, req, *u, &body_dropped)) return "error: " + err.Text();
  std::string out = hop.url.String();
  if (hop.wire_url != out) out += " => " + hop.wire_url;
  if (hop.url.Redacted() != hop.url.String()) out += " [" + hop.url.Redacted() + "]";
  return out;
}

TEST(URLReader, RedirectTargets) {
  const std::string bases[] = {
      "http://h.test/a/b/c?q=1",
      "https://u:p@H.test:8443/x/y/",
      "http://[::1]:8080/d",
      "http://127.0.0.1",
  };
  struct Case {
    size_t base;
    std::string location;
    std::string want;
  };
  const Case cases[] = {
      {0, "", "http://h.test/a/b/"},
      {0, "/", "http://h.test/"},
      {0, "/abs", "http://h.test/abs"},
      {0, "rel", "http://h.test/a/b/rel"},
      {0, "./rel", "http://h.test/a/b/rel"},
      {0, "../up", "http://h.test/a/up"},
      {0, "../../../../x", "http://h.test/x"},
      {0, "a/./b/../c", "http://h.test/a/b/a/c"},
      {0, "/a/./b/../../c/", "http://h.test/c/"},
      {0, ".", "http://h.test/a/b/"},
      {0, "..", "http://h.test/a/"},
      {0, "./", "http://h.test/a/b/"},
      {0, "../", "http://h.test/a/"},
      {0, ".x", "http://h.test/a/b/.x"},
      {0, "..x/y", "http://h.test/a/b/..x/y"},
      {0, "?q", "http://h.test/a/b/c?q"},
      {0, "?", "http://h.test/a/b/c"},
      {0, "#f", "http://h.test/a/b/#f => http://h.test/a/b/"},
      {0, "#", "http://h.test/a/b/"},
      {0, "/p?x#y", "http://h.test/p?x#y => http://h.test/p?x"},
      {0, "/p?a/../b", "http://h.test/p?a/../b"},
      {0, "/a/..?x", "http://h.test/?x"},
      {0, "/a/.#f", "http://h.test/a/#f => http://h.test/a/"},
      {0, "//other.test/p", "http://other.test/p"},
      {0, "//other.test", "http://other.test/"},
      {0, "//u:p@o.test:81/p", "http://u:p@o.test:81/p [http://u:xxxxx@o.test:81/p]"},
      {0, "//o.test/a b?c d", "http://o.test/a%20b?c+d"},
      {0, "//o.test//x y", "http://o.test//x y => http://o.test//x%20y"},
      {0, "///x", "http://x/"},
      {0, "////x", "error: failed to parse Location header \"////x\": Unsupported number of slashes following scheme"},
      {0, "http://o.test", "http://o.test/"},
      {0, "HTTP://O.TEST/A", "http://O.TEST/A"},
      {0, "hTTpS://o.test/", "https://o.test/"},
      {0, "https://o.test:443/", "https://o.test:443/"},
      {0, "http://o.test:80/", "http://o.test:80/"},
      {0, "http://o.test:65535/", "http://o.test:65535/"},
      {0, "http://o.test:65536/", "error: failed to parse Location header \"http://o.test:65536/\": Port number was not a decimal number between 0 and 65535"},
      {0, "http://o.test:0/", "http://o.test:0/"},
      {0, "http://o.test:080/", "http://o.test:80/"},
      {0, "http://o.test:/", "http://o.test/"},
      {0, "http://o.test:x/", "error: failed to parse Location header \"http://o.test:x/\": Port number was not a decimal number between 0 and 65535"},
      {0, "http://o.test:1x/", "error: failed to parse Location header \"http://o.test:1x/\": Port number was not a decimal number between 0 and 65535"},
      {0, "http://o.test:+1/", "error: failed to parse Location header \"http://o.test:+1/\": Port number was not a decimal number between 0 and 65535"},
      {0, "http://o.test:99999999999999999999/", "error: failed to parse Location header \"http://o.test:99999999999999999999/\": Port number was not a decimal number between 0 and 65535"},
      {0, "http://o.test:1:2/", "error: failed to parse Location header \"http://o.test:1:2/\": Port number was not a decimal number between 0 and 65535"},
      {0, "http://[::1]/", "http://[::1]/"},
      {0, "http://[::1]:81/", "http://[::1]:81/"},
      {0, "http://[::1]:/", "http://[::1]/"},
      {0, "http://[::ffff:127.0.0.1]/", "http://[::ffff:127.0.0.1]/"},
      {0, "http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {0, "http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {0, "http://[::1.2.3.4]/", "http://[::1.2.3.4]/"},
      {0, "http://[fe80::1%25eth0]/", "http://[fe80::1%25eth0]/"},
      {0, "http://[fe80::1%eth0]/", "http://[fe80::1%25eth0]/"},
      {0, "http://[fe80::1%25]/", "http://[fe80::1%2525]/"},
      {0, "http://[fe80::1%2525]/", "http://[fe80::1%2525]/"},
      {0, "http://[fe80::1%25abcdefghijklmnop]/", "error: failed to parse Location header \"http://[fe80::1%25abcdefghijklmnop]/\": Bad IPv6 address"},
      {0, "http://[fe80::1%25abcdefghijklmno]/", "http://[fe80::1%25abcdefghijklmno]/"},
      {0, "http://[::1/", "error: failed to parse Location header \"http://[::1/\": Bad IPv6 address"},
      {0, "http://[::g]/", "error: failed to parse Location header \"http://[::g]/\": Bad IPv6 address"},
      {0, "http://[]/", "error: failed to parse Location header \"http://[]/\": Bad IPv6 address"},
      {0, "http://[::]/", "http://[::]/"},
      {0, "http://[:]/", "error: failed to parse Location header \"http://[:]/\": Bad IPv6 address"},
      {0, "http://[::1]x/", "error: failed to parse Location header \"http://[::1]x/\": Port number was not a decimal number between 0 and 65535"},
      {0, "http://[::1]]/", "error: failed to parse Location header \"http://[::1]]/\": Port number was not a decimal number between 0 and 65535"},
      {0, "http://[1:2:3:4:5:6:7:8:9]/", "error: failed to parse Location header \"http://[1:2:3:4:5:6:7:8:9]/\": Bad IPv6 address"},
      {0, "http://[::01.2.3.4]/", "error: failed to parse Location header \"http://[::01.2.3.4]/\": Bad IPv6 address"},
      {0, "http://u:p@o.test/", "http://u:p@o.test/ [http://u:xxxxx@o.test/]"},
      {0, "http://u:p%40@o.test/", "http://u:p%40@o.test/ [http://u:xxxxx@o.test/]"},
      {0, "http://a@b@o.test/", "error: failed to parse Location header \"http://a@b@o.test/\": Bad hostname"},
      {0, "http://u p@o.test/", "error: failed to parse Location header \"http://u p@o.test/\": parse \"http://u p@o.test/\": invalid userinfo"},
      {0, "http://u:p q@o.test/", "error: failed to parse Location header \"http://u:xxxxx@o.test/\": parse \"http://u:xxxxx@o.test/\": invalid userinfo"},
      {0, "http://:p@o.test/", "http://:p@o.test/ [http://:xxxxx@o.test/]"},
      {0, "http://@o.test/", "http://o.test/"},
      {0, "http://u:@o.test/", "http://u:@o.test/ [http://u:xxxxx@o.test/]"},
      {0, "http://u;o:p@o.test/", "http://u;o:p@o.test/ [http://u;o:xxxxx@o.test/]"},
      {0, "imap://u;o:p@o.test/", "error: unsupported protocol scheme \"imap\""},
      {0, "http://u\"x@o.test/", "error: failed to parse Location header \"http://u\\\"x@o.test/\": parse \"http://u\\\"x@o.test/\": invalid userinfo"},
      {0, "http://o.test/a b?c d#e f", "http://o.test/a b?c d#e f => http://o.test/a%20b?c%20d"},
      {0, "a b", "http://h.test/a/b/a%20b"},
      {0, "/a b?c d", "http://h.test/a%20b?c+d"},
      {0, "?a b", "http://h.test/a/b/c?a+b"},
      {0, "#a b", "http://h.test/a/b/#a%20b => http://h.test/a/b/"},
      {0, "/\xc3\xa9", "http://h.test/%c3%a9"},
      {0, "\xc3\xa9?\xc3\xa9#\xc3\xa9", "http://h.test/a/b/%c3%a9?%c3%a9#%c3%a9 => http://h.test/a/b/%c3%a9?%c3%a9"},
      {0, "http://\xc3\xa9.test/\xc3\xa9", "http://\xc3\xa9.test/\xc3\xa9 => http://\xc3\xa9.test/%C3%A9"},
      {0, "http://xn--e-ssa.test/", "http://xn--e-ssa.test/"},
      {0, "http://%41.test/", "http://A.test/"},
      {0, "http://a%2fb.test/", "error: failed to parse Location header \"http://a%2fb.test/\": Bad hostname"},
      {0, "http://a%00b/", "error: failed to parse Location header \"http://a%00b/\": Bad hostname"},
      {0, "http://a%7fb/", "error: failed to parse Location header \"http://a%7fb/\": parse \"http://a\\x7fb/\": invalid control character in URL"},
      {0, "http://a%zzb/", "http://a%25zzb/"},
      {0, "http://%c3%a9/", "http://\xc3\xa9/"},
      {0, "http://a_b.test/", "http://a_b.test/"},
      {0, "http://a!b.test/", "error: failed to parse Location header \"http://a!b.test/\": Bad hostname"},
      {0, "http://a$b/", "error: failed to parse Location header \"http://a$b/\": Bad hostname"},
      {0, "http://a~b|c/", "error: failed to parse Location header \"http://a~b|c/\": parse \"http://a~b|c/\": invalid character in host name \"a~b|c\""},
      {0, "http://a{b/", "error: failed to parse Location header \"http://a{b/\": Bad hostname"},
      {0, "http://o.test\\x/", "error: failed to parse Location header \"http://o.test\\\\x/\": Bad hostname"},
      {0, "\\\\o.test\\x", "http://h.test/a/b/\\\\o.test\\x => http://h.test/a/b/%5C%5Co.test%5Cx"},
      {0, "/a\\b", "http://h.test/a\\b => http://h.test/a%5Cb"},
      {0, "\\x", "http://h.test/a/b/\\x => http://h.test/a/b/%5Cx"},
      {0, "http:o.test", "error: failed to parse Location header \"http:o.test\": Unsupported number of slashes following scheme"},
      {0, "http:/o.test/x", "http://o.test/x"},
      {0, "http:///o.test/x", "http://o.test/x"},
      {0, "http:////o.test/x", "error: failed to parse Location header \"http:////o.test/x\": Unsupported number of slashes following scheme"},
      {0, "ftp://o.test/", "error: unsupported protocol scheme \"ftp\""},
      {0, "file:///etc/passwd", "error: unsupported protocol scheme \"file\""},
      {0, "file://localhost/etc", "error: unsupported protocol scheme \"file\""},
      {0, "file://evil/x", "error: failed to parse Location header \"file://evil/x\": Bad file:// URL"},
      {0, "file:/", "error: failed to parse Location header \"file:/\": Bad file:// URL"},
      {0, "file:", "error: failed to parse Location header \"file:\": Bad file:// URL"},
      {0, "file:/x", "error: unsupported protocol scheme \"file\""},
      {0, "FILE:///c:/x", "error: failed to parse Location header \"FILE:///c:/x\": Bad file:// URL"},
      {0, "file:///c|/x", "error: failed to parse Location header \"file:///c|/x\": Bad file:// URL"},
      {0, "file:c:/x", "error: failed to parse Location header \"file:c:/x\": Bad file:// URL"},
      {0, "mailto:x@y", "error: failed to parse Location header \"mailto:xxxxx@y\": Unsupported number of slashes following scheme"},
      {0, "javascript:alert(1)", "error: failed to parse Location header \"javascript:alert(1)\": Unsupported number of slashes following scheme"},
      {0, "localhost:8080/x", "error: failed to parse Location header \"localhost:8080/x\": Unsupported number of slashes following scheme"},
      {0, "o.test:8080", "error: failed to parse Location header \"o.test:8080\": Unsupported number of slashes following scheme"},
      {0, "1http://o.test", "error: unsupported protocol scheme \"1http\""},
      {0, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa://o.test/", "error: unsupported protocol scheme \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\""},
      {0, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa://o.test/", "http://h.test/a/b/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa://o.test/"},
      {0, "-x://o.test/", "error: unsupported protocol scheme \"-x\""},
      {0, "h+t.t-p://o.test/", "error: unsupported protocol scheme \"h+t.t-p\""},
      {0, "http://127.1/", "http://127.0.0.1/"},
      {0, "http://0x7f.1/", "http://127.0.0.1/"},
      {0, "http://2130706433/", "http://127.0.0.1/"},
      {0, "http://0177.0.0.1/", "http://127.0.0.1/"},
      {0, "http://0x7F.0X0.0.1/", "http://127.0.0.1/"},
      {0, "http://256.1.1.1/", "http://256.1.1.1/"},
      {0, "http://1.2.3.4.5/", "http://1.2.3.4.5/"},
      {0, "http://1.2.3.256/", "http://1.2.3.256/"},
      {0, "http://1.2.65535/", "http://1.2.255.255/"},
      {0, "http://1.2.65536/", "http://1.2.65536/"},
      {0, "http://1.16777215/", "http://1.255.255.255/"},
      {0, "http://4294967295/", "http://255.255.255.255/"},
      {0, "http://4294967296/", "http://4294967296/"},
      {0, "http://08/", "http://08/"},
      {0, "http://0x/", "http://0x/"},
      {0, "http://1.2.3.4./", "http://1.2.3.4./"},
      {0, "http://00000000001.2.3.4/", "http://1.2.3.4/"},
      {0, "http://o.test/%zz", "error: failed to parse Location header \"http://o.test/%zz\": parse \"http://o.test/%zz\": invalid URL escape \"%zz\""},
      {0, "/%2e%2e/x", "http://h.test/%2e%2e/x"},
      {0, "/a/%2E/b", "http://h.test/a/%2E/b"},
      {0, "http://o.test/a/../../b", "http://o.test/b"},
      {0, "/a/b/..", "http://h.test/a/"},
      {0, "/a/b/.", "http://h.test/a/b/"},
      {0, "/a/.hidden", "http://h.test/a/.hidden"},
      {0, "/a/..b", "http://h.test/a/..b"},
      {0, "/a/b/../..", "http://h.test/"},
      {0, "http://O.TEST:81", "http://O.TEST:81/"},
      {0, "http://o.test?x", "http://o.test/?x"},
      {0, "http://o.test#x", "http://o.test/#x => http://o.test/"},
      {0, "http://o.test?", "http://o.test/"},
      {0, "http://o.test#", "http://o.test/"},
      {0, "http://o.test/?#", "http://o.test/"},
      {0, "\t/x", "error: failed to parse Location header \"\\t/x\": Bad path"},
      {0, "/x\ty", "error: failed to parse Location header \"/x\\ty\": Bad path"},
      {0, "/x\x7f", "error: failed to parse Location header \"/x\\x7f\": Bad path"},
      {0, "?x\x01", "error: failed to parse Location header \"?x\\x01\": Bad query"},
      {0, "#x\x1f", "error: failed to parse Location header \"#x\\x1f\": Bad fragment"},
      {0, "http://o.te st/", "error: failed to parse Location header \"http://o.te st/\": Bad hostname"},
      {0, "http://o.test/%2F..%2f", "http://o.test/%2F..%2f"},
      {0, "/p%41%4a%4A%aA", "http://h.test/p%41%4a%4A%aA"},
      {0, "http://u:p@[::1]:81/x?y#z", "http://u:p@[::1]:81/x?y#z => http://u:p@[::1]:81/x?y [http://u:xxxxx@[::1]:81/x?y#z]"},
      {0, "//[::1]:81", "http://[::1]:81/"},
      {0, "//127.1:81/x", "http://127.0.0.1:81/x"},
      {0, "//", "error: failed to parse Location header \"//\": No host part in the URL"},
      {0, "//:81/x", "error: failed to parse Location header \"//:81/x\": No host part in the URL"},
      {0, "//@/x", "error: failed to parse Location header \"//@/x\": No host part in the URL"},
      {0, "http://:80/", "error: failed to parse Location header \"http://:80/\": No host part in the URL"},
      {0, "http://@/", "error: failed to parse Location header \"http://@/\": No host part in the URL"},
      {0, "https:", "error: failed to parse Location header \"https:\": Unsupported number of slashes following scheme"},
      {0, "https:/", "error: failed to parse Location header \"https:/\": No host part in the URL"},
      {0, "https://", "error: failed to parse Location header \"https://\": No host part in the URL"},
      {0, "https:///", "error: failed to parse Location header \"https:///\": No host part in the URL"},
      {0, "x:", "error: failed to parse Location header \"x:\": Unsupported number of slashes following scheme"},
      {0, "HTTP:", "error: failed to parse Location header \"HTTP:\": Unsupported number of slashes following scheme"},
      {0, " /x", "http://h.test/a/b/%20/x"},
      {0, " http://o.test/", "http://h.test/a/b/%20http://o.test/"},
      {0, "http://o.test/ ", "http://o.test/  => http://o.test/%20"},
      {0, "/a?b?c#d#e", "http://h.test/a?b?c#d#e => http://h.test/a?b?c"},
      {0, "http://o.test/a#b?c", "http://o.test/a#b?c => http://o.test/a"},
      {0, "http://o.test/a;b=c", "http://o.test/a;b=c"},
      {0, "http://o.test/,/", "http://o.test/,/"},
      {0, "data:text/plain,x", "error: failed to parse Location header \"data:text/plain,x\": Unsupported number of slashes following scheme"},
      {0, "http://o.test/a%", "error: failed to parse Location header \"http://o.test/a%\": parse \"http://o.test/a%\": invalid URL escape \"%\""},
      {0, "http://o.test/a%2", "error: failed to parse Location header \"http://o.test/a%2\": parse \"http://o.test/a%2\": invalid URL escape \"%2\""},
      {0, "http://o.test/#%zz", "error: failed to parse Location header \"http://o.test/#%zz\": parse \"http://o.test/#%zz\": invalid URL escape \"%zz\""},
      {0, "http://o.test/?%zz", "http://o.test/?%zz"},
      {0, "\xff", "http://h.test/a/b/%ff"},
      {0, "/\x80\xfe", "http://h.test/%80%fe"},
      {0, "http://\xff/", "http://\xff/"},
      {0, "http://o.test:8\xff/", "error: failed to parse Location header \"http://o.test:8\\xff/\": Port number was not a decimal number between 0 and 65535"},
      {1, "", "https://u:p@H.test:8443/x/y/ [https://u:xxxxx@H.test:8443/x/y/]"},
      {1, "/", "https://u:p@H.test:8443/ [https://u:xxxxx@H.test:8443/]"},
      {1, "/abs", "https://u:p@H.test:8443/abs [https://u:xxxxx@H.test:8443/abs]"},
      {1, "rel", "https://u:p@H.test:8443/x/y/rel [https://u:xxxxx@H.test:8443/x/y/rel]"},
      {1, "./rel", "https://u:p@H.test:8443/x/y/rel [https://u:xxxxx@H.test:8443/x/y/rel]"},
      {1, "../up", "https://u:p@H.test:8443/x/up [https://u:xxxxx@H.test:8443/x/up]"},
      {1, "../../../../x", "https://u:p@H.test:8443/x [https://u:xxxxx@H.test:8443/x]"},
      {1, "a/./b/../c", "https://u:p@H.test:8443/x/y/a/c [https://u:xxxxx@H.test:8443/x/y/a/c]"},
      {1, "/a/./b/../../c/", "https://u:p@H.test:8443/c/ [https://u:xxxxx@H.test:8443/c/]"},
      {1, ".", "https://u:p@H.test:8443/x/y/ [https://u:xxxxx@H.test:8443/x/y/]"},
      {1, "..", "https://u:p@H.test:8443/x/ [https://u:xxxxx@H.test:8443/x/]"},
      {1, "./", "https://u:p@H.test:8443/x/y/ [https://u:xxxxx@H.test:8443/x/y/]"},
      {1, "../", "https://u:p@H.test:8443/x/ [https://u:xxxxx@H.test:8443/x/]"},
      {1, ".x", "https://u:p@H.test:8443/x/y/.x [https://u:xxxxx@H.test:8443/x/y/.x]"},
      {1, "..x/y", "https://u:p@H.test:8443/x/y/..x/y [https://u:xxxxx@H.test:8443/x/y/..x/y]"},
      {1, "?q", "https://u:p@H.test:8443/x/y/?q [https://u:xxxxx@H.test:8443/x/y/?q]"},
      {1, "?", "https://u:p@H.test:8443/x/y/ [https://u:xxxxx@H.test:8443/x/y/]"},
      {1, "#f", "https://u:p@H.test:8443/x/y/#f => https://u:p@H.test:8443/x/y/ [https://u:xxxxx@H.test:8443/x/y/#f]"},
      {1, "#", "https://u:p@H.test:8443/x/y/ [https://u:xxxxx@H.test:8443/x/y/]"},
      {1, "/p?x#y", "https://u:p@H.test:8443/p?x#y => https://u:p@H.test:8443/p?x [https://u:xxxxx@H.test:8443/p?x#y]"},
      {1, "/p?a/../b", "https://u:p@H.test:8443/p?a/../b [https://u:xxxxx@H.test:8443/p?a/../b]"},
      {1, "/a/..?x", "https://u:p@H.test:8443/?x [https://u:xxxxx@H.test:8443/?x]"},
      {1, "/a/.#f", "https://u:p@H.test:8443/a/#f => https://u:p@H.test:8443/a/ [https://u:xxxxx@H.test:8443/a/#f]"},
      {1, "//other.test/p", "https://other.test/p"},
      {1, "//other.test", "https://other.test/"},
      {1, "//u:p@o.test:81/p", "https://u:p@o.test:81/p [https://u:xxxxx@o.test:81/p]"},
      {1, "//o.test/a b?c d", "https://o.test/a%20b?c+d"},
      {1, "//o.test//x y", "https://o.test//x y => https://o.test//x%20y"},
      {1, "///x", "https://x/"},
      {1, "////x", "error: failed to parse Location header \"////x\": Unsupported number of slashes following scheme"},
      {1, "a b", "https://u:p@H.test:8443/x/y/a%20b [https://u:xxxxx@H.test:8443/x/y/a%20b]"},
      {1, "/a b?c d", "https://u:p@H.test:8443/a%20b?c+d [https://u:xxxxx@H.test:8443/a%20b?c+d]"},
      {1, "?a b", "https://u:p@H.test:8443/x/y/?a+b [https://u:xxxxx@H.test:8443/x/y/?a+b]"},
      {1, "#a b", "https://u:p@H.test:8443/x/y/#a%20b => https://u:p@H.test:8443/x/y/ [https://u:xxxxx@H.test:8443/x/y/#a%20b]"},
      {1, "/\xc3\xa9", "https://u:p@H.test:8443/%c3%a9 [https://u:xxxxx@H.test:8443/%c3%a9]"},
      {1, "\xc3\xa9?\xc3\xa9#\xc3\xa9", "https://u:p@H.test:8443/x/y/%c3%a9?%c3%a9#%c3%a9 => https://u:p@H.test:8443/x/y/%c3%a9?%c3%a9 [https://u:xxxxx@H.test:8443/x/y/%c3%a9?%c3%a9#%c3%a9]"},
      {1, "\\\\o.test\\x", "https://u:p@H.test:8443/x/y/\\\\o.test\\x => https://u:p@H.test:8443/x/y/%5C%5Co.test%5Cx [https://u:xxxxx@H.test:8443/x/y/\\\\o.test\\x]"},
      {1, "/a\\b", "https://u:p@H.test:8443/a\\b => https://u:p@H.test:8443/a%5Cb [https://u:xxxxx@H.test:8443/a\\b]"},
      {1, "\\x", "https://u:p@H.test:8443/x/y/\\x => https://u:p@H.test:8443/x/y/%5Cx [https://u:xxxxx@H.test:8443/x/y/\\x]"},
      {1, "localhost:8080/x", "error: failed to parse Location header \"localhost:8080/x\": Unsupported number of slashes following scheme"},
      {1, "o.test:8080", "error: failed to parse Location header \"o.test:8080\": Unsupported number of slashes following scheme"},
      {1, "1http://o.test", "error: unsupported protocol scheme \"1http\""},
      {1, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa://o.test/", "error: unsupported protocol scheme \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\""},
      {1, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa://o.test/", "https://u:p@H.test:8443/x/y/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa://o.test/ [https://u:xxxxx@H.test:8443/x/y/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa://o.test/]"},
      {1, "-x://o.test/", "error: unsupported protocol scheme \"-x\""},
      {1, "h+t.t-p://o.test/", "error: unsupported protocol scheme \"h+t.t-p\""},
      {1, "/%2e%2e/x", "https://u:p@H.test:8443/%2e%2e/x [https://u:xxxxx@H.test:8443/%2e%2e/x]"},
      {1, "/a/%2E/b", "https://u:p@H.test:8443/a/%2E/b [https://u:xxxxx@H.test:8443/a/%2E/b]"},
      {1, "/a/b/..", "https://u:p@H.test:8443/a/ [https://u:xxxxx@H.test:8443/a/]"},
      {1, "/a/b/.", "https://u:p@H.test:8443/a/b/ [https://u:xxxxx@H.test:8443/a/b/]"},
      {1, "/a/.hidden", "https://u:p@H.test:8443/a/.hidden [https://u:xxxxx@H.test:8443/a/.hidden]"},
      {1, "/a/..b", "https://u:p@H.test:8443/a/..b [https://u:xxxxx@H.test:8443/a/..b]"},
      {1, "/a/b/../..", "https://u:p@H.test:8443/ [https://u:xxxxx@H.test:8443/]"},
      {1, "\t/x", "error: failed to parse Location header \"\\t/x\": Bad path"},
      {1, "/x\ty", "error: failed to parse Location header \"/x\\ty\": Bad path"},
      {1, "/x\x7f", "error: failed to parse Location header \"/x\\x7f\": Bad path"},
      {1, "?x\x01", "error: failed to parse Location header \"?x\\x01\": Bad query"},
      {1, "#x\x1f", "error: failed to parse Location header \"#x\\x1f\": Bad fragment"},
      {1, "/p%41%4a%4A%aA", "https://u:p@H.test:8443/p%41%4a%4A%aA [https://u:xxxxx@H.test:8443/p%41%4a%4A%aA]"},
      {1, "//[::1]:81", "https://[::1]:81/"},
      {2, "", "http://[::1]:8080/"},
      {2, "/", "http://[::1]:8080/"},
      {2, "/abs", "http://[::1]:8080/abs"},
      {2, "rel", "http://[::1]:8080/rel"},
      {2, "./rel", "http://[::1]:8080/rel"},
      {2, "../up", "http://[::1]:8080/up"},
      {2, "../../../../x", "http://[::1]:8080/x"},
      {2, "a/./b/../c", "http://[::1]:8080/a/c"},
      {2, "/a/./b/../../c/", "http://[::1]:8080/c/"},
      {2, ".", "http://[::1]:8080/"},
      {2, "..", "http://[::1]:8080/"},
      {2, "./", "http://[::1]:8080/"},
      {2, "../", "http://[::1]:8080/"},
      {2, ".x", "http://[::1]:8080/.x"},
      {2, "..x/y", "http://[::1]:8080/..x/y"},
      {2, "?q", "http://[::1]:8080/d?q"},
      {2, "?", "http://[::1]:8080/d"},
      {2, "#f", "http://[::1]:8080/#f => http://[::1]:8080/"},
      {2, "#", "http://[::1]:8080/"},
      {2, "/p?x#y", "http://[::1]:8080/p?x#y => http://[::1]:8080/p?x"},
      {2, "/p?a/../b", "http://[::1]:8080/p?a/../b"},
      {2, "/a/..?x", "http://[::1]:8080/?x"},
      {2, "/a/.#f", "http://[::1]:8080/a/#f => http://[::1]:8080/a/"},
      {2, "//other.test/p", "http://other.test/p"},
      {2, "//other.test", "http://other.test/"},
      {2, "//u:p@o.test:81/p", "http://u:p@o.test:81/p [http://u:xxxxx@o.test:81/p]"},
      {2, "//o.test/a b?c d", "http://o.test/a%20b?c+d"},
      {2, "//o.test//x y", "http://o.test//x y => http://o.test//x%20y"},
      {2, "///x", "http://x/"},
      {2, "////x", "error: failed to parse Location header \"////x\": Unsupported number of slashes following scheme"},
      {2, "a b", "http://[::1]:8080/a%20b"},
      {2, "/a b?c d", "http://[::1]:8080/a%20b?c+d"},
      {2, "?a b", "http://[::1]:8080/d?a+b"},
      {2, "#a b", "http://[::1]:8080/#a%20b => http://[::1]:8080/"},
      {2, "/\xc3\xa9", "http://[::1]:8080/%c3%a9"},
      {2, "\xc3\xa9?\xc3\xa9#\xc3\xa9", "http://[::1]:8080/%c3%a9?%c3%a9#%c3%a9 => http://[::1]:8080/%c3%a9?%c3%a9"},
      {2, "\\\\o.test\\x", "http://[::1]:8080/\\\\o.test\\x => http://[::1]:8080/%5C%5Co.test%5Cx"},
      {2, "/a\\b", "http://[::1]:8080/a\\b => http://[::1]:8080/a%5Cb"},
      {2, "\\x", "http://[::1]:8080/\\x => http://[::1]:8080/%5Cx"},
      {2, "localhost:8080/x", "error: failed to parse Location header \"localhost:8080/x\": Unsupported number of slashes following scheme"},
      {2, "o.test:8080", "error: failed to parse Location header \"o.test:8080\": Unsupported number of slashes following scheme"},
      {2, "1http://o.test", "error: unsupported protocol scheme \"1http\""},
      {2, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa://o.test/", "error: unsupported protocol scheme \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\""},
      {2, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa://o.test/", "http://[::1]:8080/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa://o.test/"},
      {2, "-x://o.test/", "error: unsupported protocol scheme \"-x\""},
      {2, "h+t.t-p://o.test/", "error: unsupported protocol scheme \"h+t.t-p\""},
      {2, "/%2e%2e/x", "http://[::1]:8080/%2e%2e/x"},
      {2, "/a/%2E/b", "http://[::1]:8080/a/%2E/b"},
      {2, "/a/b/..", "http://[::1]:8080/a/"},
      {2, "/a/b/.", "http://[::1]:8080/a/b/"},
      {2, "/a/.hidden", "http://[::1]:8080/a/.hidden"},
      {2, "/a/..b", "http://[::1]:8080/a/..b"},
      {2, "/a/b/../..", "http://[::1]:8080/"},
      {2, "\t/x", "error: failed to parse Location header \"\\t/x\": Bad path"},
      {2, "/x\ty", "error: failed to parse Location header \"/x\\ty\": Bad path"},
      {2, "/x\x7f", "error: failed to parse Location header \"/x\\x7f\": Bad path"},
      {2, "?x\x01", "error: failed to parse Location header \"?x\\x01\": Bad query"},
      {2, "#x\x1f", "error: failed to parse Location header \"#x\\x1f\": Bad fragment"},
      {2, "/p%41%4a%4A%aA", "http://[::1]:8080/p%41%4a%4A%aA"},
      {2, "//[::1]:81", "http://[::1]:81/"},
      {3, "", "http://127.0.0.1/"},
      {3, "/", "http://127.0.0.1/"},
      {3, "/abs", "http://127.0.0.1/abs"},
      {3, "rel", "http://127.0.0.1/rel"},
      {3, "./rel", "http://127.0.0.1/rel"},
      {3, "../up", "http://127.0.0.1/up"},
      {3, "../../../../x", "http://127.0.0.1/x"},
      {3, "a/./b/../c", "http://127.0.0.1/a/c"},
      {3, "/a/./b/../../c/", "http://127.0.0.1/c/"},
      {3, ".", "http://127.0.0.1/"},
      {3, "..", "http://127.0.0.1/"},
      {3, "./", "http://127.0.0.1/"},
      {3, "../", "http://127.0.0.1/"},
      {3, ".x", "http://127.0.0.1/.x"},
      {3, "..x/y", "http://127.0.0.1/..x/y"},
      {3, "?q", "http://127.0.0.1/?q"},
      {3, "?", "http://127.0.0.1/"},
      {3, "#f", "http://127.0.0.1/#f => http://127.0.0.1/"},
      {3, "#", "http://127.0.0.1/"},
      {3, "/p?x#y", "http://127.0.0.1/p?x#y => http://127.0.0.1/p?x"},
      {3, "/p?a/../b", "http://127.0.0.1/p?a/../b"},
      {3, "/a/..?x", "http://127.0.0.1/?x"},
      {3, "/a/.#f", "http://127.0.0.1/a/#f => http://127.0.0.1/a/"},
      {3, "//other.test/p", "http://other.test/p"},
      {3, "//other.test", "http://other.test/"},
      {3, "//u:p@o.test:81/p", "http://u:p@o.test:81/p [http://u:xxxxx@o.test:81/p]"},
      {3, "//o.test/a b?c d", "http://o.test/a%20b?c+d"},
      {3, "//o.test//x y", "http://o.test//x y => http://o.test//x%20y"},
      {3, "///x", "http://x/"},
      {3, "////x", "error: failed to parse Location header \"////x\": Unsupported number of slashes following scheme"},
      {3, "a b", "http://127.0.0.1/a%20b"},
      {3, "/a b?c d", "http://127.0.0.1/a%20b?c+d"},
      {3, "?a b", "http://127.0.0.1/?a+b"},
      {3, "#a b", "http://127.0.0.1/#a%20b => http://127.0.0.1/"},
      {3, "/\xc3\xa9", "http://127.0.0.1/%c3%a9"},
      {3, "\xc3\xa9?\xc3\xa9#\xc3\xa9", "http://127.0.0.1/%c3%a9?%c3%a9#%c3%a9 => http://127.0.0.1/%c3%a9?%c3%a9"},
      {3, "\\\\o.test\\x", "http://127.0.0.1/\\\\o.test\\x => http://127.0.0.1/%5C%5Co.test%5Cx"},
      {3, "/a\\b", "http://127.0.0.1/a\\b => http://127.0.0.1/a%5Cb"},
      {3, "\\x", "http://127.0.0.1/\\x => http://127.0.0.1/%5Cx"},
      {3, "localhost:8080/x", "error: failed to parse Location header \"localhost:8080/x\": Unsupported number of slashes following scheme"},
      {3, "o.test:8080", "error: failed to parse Location header \"o.test:8080\": Unsupported number of slashes following scheme"},
      {3, "1http://o.test", "error: unsupported protocol scheme \"1http\""},
      {3, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa://o.test/", "error: unsupported protocol scheme \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\""},
      {3, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa://o.test/", "http://127.0.0.1/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa://o.test/"},
      {3, "-x://o.test/", "error: unsupported protocol scheme \"-x\""},
      {3, "h+t.t-p://o.test/", "error: unsupported protocol scheme \"h+t.t-p\""},
      {3, "/%2e%2e/x", "http://127.0.0.1/%2e%2e/x"},
      {3, "/a/%2E/b", "http://127.0.0.1/a/%2E/b"},
      {3, "/a/b/..", "http://127.0.0.1/a/"},
      {3, "/a/b/.", "http://127.0.0.1/a/b/"},
      {3, "/a/.hidden", "http://127.0.0.1/a/.hidden"},
      {3, "/a/..b", "http://127.0.0.1/a/..b"},
      {3, "/a/b/../..", "http://127.0.0.1/"},
      {3, "\t/x", "error: failed to parse Location header \"\\t/x\": Bad path"},
      {3, "/x\ty", "error: failed to parse Location header \"/x\\ty\": Bad path"},
      {3, "/x\x7f", "error: failed to parse Location header \"/x\\x7f\": Bad path"},
      {3, "?x\x01", "error: failed to parse Location header \"?x\\x01\": Bad query"},
      {3, "#x\x1f", "error: failed to parse Location header \"#x\\x1f\": Bad fragment"},
      {3, "/p%41%4a%4A%aA", "http://127.0.0.1/p%41%4a%4A%aA"},
      {3, "//[::1]:81", "http://[::1]:81/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bases[c.base] + " + " + c.location);
    EXPECT_EQ(Follow(bases[c.base], c.location), c.want);
  }
}

// The addresses that a hop to the URL on the wire is routed to, without
// a lookup: "host:port:addresses" as the transport is given them, "+ipv6"
// for an IPv6 literal, "lookup" where a name must be looked up first.
TEST(URLReader, RouteTargets) {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (std::getenv(name) != nullptr) GTEST_SKIP() << name << " is set";
  }
  const std::pair<std::string, std::string> cases[] = {
      {"http://h.test/", "lookup"},
      {"https://h.test/", "lookup"},
      {"http://h.test:8080/x", "lookup"},
      {"https://h.test:0443/", "lookup"},
      {"http://h.test:65536/", "error: Port number was not a decimal number between 0 and 65535"},
      {"http://h.test:99999/", "error: Port number was not a decimal number between 0 and 65535"},
      {"http://127.0.0.1:1/", "127.0.0.1:1:127.0.0.1"},
      {"http://127.1/", "127.0.0.1:80:127.0.0.1"},
      {"http://2130706433:9/", "127.0.0.1:9:127.0.0.1"},
      {"http://0x7f.1/", "127.0.0.1:80:127.0.0.1"},
      {"http://[::1]/", "+ipv6"},
      {"http://[::1]:81/", "+ipv6"},
      {"http://[0:0::1]/", "+ipv6"},
      {"http://[fe80::1%25eth0]:5/", "+ipv6"},
      {"http://[::ffff:127.0.0.1]/", "+ipv6"},
      {"http://localhost/", "localhost:80:127.0.0.1,[::1]"},
      {"http://LocalHost.:8/", "LocalHost.:8:127.0.0.1,[::1]"},
      {"http://a.localhost/", "a.localhost:80:127.0.0.1,[::1]"},
      {"http://u:p@127.0.0.1/", "127.0.0.1:80:127.0.0.1"},
      {"http://a!b/", "error: Bad hostname"},
      {"http://a%41b/", "lookup"},
      {"http://a%2fb/", "error: Bad hostname"},
      {"http://a$b/", "error: Bad hostname"},
      {"http://a_b.localhost/", "a_b.localhost:80:127.0.0.1,[::1]"},
      {"http://[::1%eth0]/", "+ipv6"},
      {"http://h.test:/", "lookup"},
      {"http://[::g]/", "error: Bad IPv6 address"},
      {"http://%6c%6fcalhost/", "localhost:80:127.0.0.1,[::1]"},
      {"http://256.0.0.1/", "lookup"},
      {"http://h.test:00000000000000000080/", "lookup"},
  };
  for (const auto& [wire, want] : cases) {
    SCOPED_TRACE(wire);
    Result<std::optional<Route>> r = PlanRoute(nullptr, wire);
    std::string got;
    if (!r.ok()) {
      got = "error: " + r.error().Text();
    } else if (!*r) {
      got = "lookup";
    } else {
      for (const std::string& entry : (*r)->resolve) got += (got.empty() ? "" : " ") + entry;
      if ((*r)->allow_lookup) got += std::string(got.empty() ? "" : " ") + "+ipv6";
    }
    EXPECT_EQ(got, want);
  }
}

// A proxy setting in all_proxy for an https request: "scheme host port" as
// read, or "error: " and why it is refused.
TEST(URLReader, ProxySettings) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://proxy.test:3128", "http proxy.test 3128"},
      {"proxy.test", "http proxy.test 1080"},
      {"proxy.test:3128", "http proxy.test 3128"},
      {"proxy.test:", "error: invalid proxy setting in all_proxy: Port number was not a decimal number between 0 and 65535"},
      {"http://proxy.test:", "http proxy.test 1080"},
      {"u:secret@proxy.test:3128", "http proxy.test 3128"},
      {"http://u:secret@proxy.test:3128/", "http proxy.test 3128"},
      {"https://proxy.test", "https proxy.test 443"},
      {"HTTPS://Proxy.Test:0443", "https Proxy.Test 443"},
      {"socks://p.test", "socks4 p.test 1080"},
      {"socks4://p.test", "socks4 p.test 1080"},
      {"socks4a://p.test:1", "socks4a p.test 1"},
      {"socks5://p.test", "socks5 p.test 1080"},
      {"socks5h://[::1]:1080", "socks5h ::1 1080"},
      {"SOCKS5H://P.TEST", "socks5h P.TEST 1080"},
      {"socks5h://[fe80::1%25eth0]:9", "socks5h fe80::1 9"},
      {"ftp.test:21", "error: unsupported proxy scheme \"ftp\" in all_proxy"},
      {"FTP.test", "error: unsupported proxy scheme \"ftp\" in all_proxy"},
      {"dict.x", "error: unsupported proxy scheme \"dict\" in all_proxy"},
      {"ldap.x", "error: unsupported proxy scheme \"ldap\" in all_proxy"},
      {"imap.x", "error: unsupported proxy scheme \"imap\" in all_proxy"},
      {"smtp.x", "error: unsupported proxy scheme \"smtp\" in all_proxy"},
      {"pop3.x", "error: unsupported proxy scheme \"pop3\" in all_proxy"},
      {"gopher.x", "http gopher.x 1080"},
      {"ftp://p.test", "error: unsupported proxy scheme \"ftp\" in all_proxy"},
      {"file:///x", "error: unsupported proxy scheme \"file\" in all_proxy"},
      {"file://h/x", "error: invalid proxy setting in all_proxy: Bad file:// URL"},
      {"file:", "error: invalid proxy setting in all_proxy: Port number was not a decimal number between 0 and 65535"},
      {"http://u:secret@[bad", "error: invalid proxy setting in all_proxy: Bad IPv6 address"},
      {"http://[::1", "error: invalid proxy setting in all_proxy: Bad IPv6 address"},
      {"http://p.test:99999", "error: invalid proxy setting in all_proxy: Port number was not a decimal number between 0 and 65535"},
      {"http://p.test:x", "error: invalid proxy setting in all_proxy: Port number was not a decimal number between 0 and 65535"},
      {"http://u p@p.test", "error: invalid proxy setting in all_proxy: Bad user"},
      {"http://p test", "error: invalid proxy setting in all_proxy: Bad hostname"},
      {"http://", "error: invalid proxy setting in all_proxy: No host part in the URL"},
      {"http:///x", "http x 1080"},
      {"://p.test", "error: invalid proxy setting in all_proxy: Port number was not a decimal number between 0 and 65535"},
      {"p.test/path?q#f", "http p.test 1080"},
      {"127.1:8", "http 127.0.0.1 8"},
      {"0x7f.0.0.1", "http 127.0.0.1 1080"},
      {"[::1]:3128", "http ::1 3128"},
      {"[::1]", "http ::1 1080"},
      {"http://%70.test:1", "http p.test 1"},
      {"http://p.test\t", "error: invalid proxy setting in all_proxy: Bad hostname"},
      {"http://p.test:3128?x", "http p.test 3128"},
      {"http://@p.test", "http p.test 1080"},
      {"http://:x@p.test", "http p.test 1080"},
      {"\xc3\xa9.test:1", "http \xc3\xa9.test 1"},
      {"p_q.test", "http p_q.test 1080"},
      {"p!q.test", "error: invalid proxy setting in all_proxy: Bad hostname"},
      {"c:\\proxy", "error: invalid proxy setting in all_proxy: Port number was not a decimal number between 0 and 65535"},
      {"c:/x", "error: unsupported proxy scheme \"c\" in all_proxy"},
      {"https:p.test", "error: invalid proxy setting in all_proxy: Port number was not a decimal number between 0 and 65535"},
      {"http:/p.test", "http p.test 1080"},
      {"http:////p.test", "error: invalid proxy setting in all_proxy: Unsupported number of slashes following scheme"},
      {"1.2.3.4:5", "http 1.2.3.4 5"},
      {"[::1]x", "error: invalid proxy setting in all_proxy: Port number was not a decimal number between 0 and 65535"},
      {"p.test:+5", "error: invalid proxy setting in all_proxy: Port number was not a decimal number between 0 and 65535"},
      {"p.test:-5", "error: invalid proxy setting in all_proxy: Port number was not a decimal number between 0 and 65535"},
      {"p.test:0", "http p.test 0"},
      {"p.test:00080", "http p.test 80"},
      {"u@p.test", "http p.test 1080"},
      {"@p.test", "http p.test 1080"},
      {"x:y@", "error: invalid proxy setting in all_proxy: No host part in the URL"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa://p.test", "error: invalid proxy setting in all_proxy: Port number was not a decimal number between 0 and 65535"},
      {"h+t://p.test", "error: unsupported proxy scheme \"h+t\" in all_proxy"},
      {"localhost:8888", "http localhost 8888"},
  };
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value);
    const std::string& setting = value;  // a binding cannot be captured
    auto getenv = [&setting](const char* name) -> const char* {
      return std::string(name) == "all_proxy" ? setting.c_str() : nullptr;
    };
    Result<std::optional<Proxy>> p = ProxyFor("https", "api.test", getenv);
    std::string got;
    if (!p.ok()) {
      got = "error: " + p.error().Text();
    } else if (!*p) {
      got = "direct";
    } else {
      got = (*p)->scheme + " " + (*p)->host + " " + (*p)->port;
    }
    EXPECT_EQ(got, want);
  }
}

// Text after a NUL byte is not read; text beyond 8,000,000 bytes is
// refused, and a joined reference that would reach that length too.
TEST(URLReader, Limits) {
  Result<URLParts> u = ReadURL(std::string("http://h/a\0b", 12), URLReadOptions());
  ASSERT_TRUE(u.ok()) << u.error().Text();
  EXPECT_EQ(u->Text(), "http://h/a");

  // "http://h/" and 7,999,991 bytes: the longest text read.
  u = ReadURL("http://h/" + std::string(8000000 - 9, 'a'), URLReadOptions());
  ASSERT_TRUE(u.ok()) << u.error().Text();
  u = ReadURL("http://h/" + std::string(8000000 - 8, 'a'), URLReadOptions());
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().Text(), kURLMalformedInput);

  // Joined to "http://h" and '/': 7,999,999 bytes at most.
  Result<URLParts> base = ReadURL("http://h/", URLReadOptions());
  ASSERT_TRUE(base.ok()) << base.error().Text();
  u = ResolveReference(*base, std::string(8000000 - 10, 'a'));
  ASSERT_TRUE(u.ok()) << u.error().Text();
  u = ResolveReference(*base, std::string(8000000 - 9, 'a'));
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().Text(), kURLOutOfMemory);
}

}  // namespace
}  // namespace base::http::internal
