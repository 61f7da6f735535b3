// Absolute URLs: parsing by hand, so that the parts keep exactly the bytes
// they were given (no normalisation beyond the scheme's case) and an empty
// query or fragment ("http://h/?") stays distinguishable from none.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "base/text.h"
#include "net/url.h"

namespace base::http {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
bool IsHex(char c) { return HexDigitValue(c) >= 0; }

// RFC 3986 unreserved and sub-delims, plus '%' for escapes.
bool IsNameChar(char c) {
  if (IsAlnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=': case '%':
      return true;
    default:
      return false;
  }
}

bool ValidScheme(std::string_view s) {
  if (s.empty() || !IsAlpha(s[0])) return false;
  for (char c : s) {
    if (!IsAlnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if (!IsNameChar(c) && c != ':' && c != '@') return false;
  }
  return true;
}

// A registered name or IPv4 address; bytes of UTF-8 host names pass.
bool ValidRegName(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x80 && !IsNameChar(c)) return false;
  }
  return true;
}

// The inside of "[...]": an IPv6 address, possibly with a zone ("%25eth0").
bool ValidIPLiteral(std::string_view s) {
  const size_t zone = s.find('%');
  const std::string_view addr = s.substr(0, zone);
  if (addr.empty()) return false;
  for (char c : addr) {
    if (!IsHex(c) && c != ':' && c != '.') return false;
  }
  if (zone != std::string_view::npos) {
    for (char c : s.substr(zone)) {
      if (!IsNameChar(c)) return false;
    }
  }
  return true;
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Where the authority ("user:pass@host:port") of a URL's text begins: after
// "scheme://", after a leading "//" (a reference without scheme), else at
// the start (a proxy setting such as "user:pass@proxy:3128").
size_t AuthorityStart(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos && ValidScheme(text.substr(0, colon)) &&
      text.substr(colon + 1, 2) == "//") {
    return colon + 3;
  }
  return text.substr(0, 2) == "//" ? 2 : 0;
}

}  // namespace

std::string RedactURL(std::string_view text) {
  // The parts are found as ParseURL finds them: the authority ends at the
  // first '/', '?' or '#', and the userinfo at its last '@'; the password
  // follows the userinfo's first ':'.
  const size_t start = AuthorityStart(text);
  const size_t end = std::min(text.find_first_of("/?#", start), text.size());
  const std::string_view authority = text.substr(start, end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start + colon + 1));
  out += "xxxxx";
  out += text.substr(start + at);
  return out;
}

Result<URL> ParseURL(std::string_view text) {
  auto fail = [&text](std::string_view why) {
    return Error::New("parse " + Quote(RedactURL(text)) + ": " + std::string(why));
  };
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return fail("invalid control character in URL");
  }

  URL u;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || !ValidScheme(text.substr(0, colon))) {
    return fail("missing protocol scheme");
  }
  u.scheme = ToLowerAscii(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return fail("not an absolute URL (scheme://host/...)");
  rest.remove_prefix(2);

  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.has_fragment = true;
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    u.has_query = true;
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) u.path = std::string(rest.substr(slash));
  // Every '%' of the path and the fragment must start an escape of two
  // hexadecimal digits.
  for (const std::string* part : {&u.path, &u.fragment}) {
    for (size_t i = part->find('%'); i != std::string::npos; i = part->find('%', i + 1)) {
      if (i + 2 >= part->size() || !std::isxdigit(static_cast<unsigned char>((*part)[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>((*part)[i + 2]))) {
        return fail("invalid URL escape " + Quote(part->substr(i, 3)));
      }
    }
  }

  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    if (!ValidUserinfo(userinfo)) return fail("invalid userinfo");
    u.userinfo = std::string(userinfo);
    authority = authority.substr(at + 1);
  }

  std::string_view host;
  std::string_view port;
  bool has_port = false;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    host = authority.substr(1, close - 1);
    if (!ValidIPLiteral(host)) return fail("invalid IPv6 address " + Quote(host));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("invalid port " + Quote(after) + " after host");
      has_port = true;
      port = after.substr(1);
    }
  } else {
    const size_t c = authority.rfind(':');
    host = authority.substr(0, c);
    if (c != std::string_view::npos) {
      has_port = true;
      port = authority.substr(c + 1);
    }
    if (!ValidRegName(host)) return fail("invalid character in host name " + Quote(host));
  }
  if (has_port && !AllDigits(port)) {
    return fail("invalid port " + Quote(std::string(":") + std::string(port)) + " after host");
  }
  if (host.empty()) return fail("missing host");
  u.host = std::string(host);
  u.port = std::string(port);
  return u;
}

namespace {

std::string Format(const URL& u, bool redact) {
  std::string out = u.scheme;
  out += "://";
  if (!u.userinfo.empty()) {
    const size_t colon = u.userinfo.find(':');
    if (redact && colon != std::string::npos) {
      out.append(u.userinfo, 0, colon);
      out += ":xxxxx";
    } else {
      out += u.userinfo;
    }
    out += '@';
  }
  if (u.host.find(':') != std::string::npos) {
    out += '[';
    out += u.host;
    out += ']';
  } else {
    out += u.host;
  }
  if (!u.port.empty()) {
    out += ':';
    out += u.port;
  }
  out += u.path;
  if (u.has_query) {
    out += '?';
    out += u.query;
  }
  if (u.has_fragment) {
    out += '#';
    out += u.fragment;
  }
  return out;
}

}  // namespace

std::string URL::String() const { return Format(*this, false); }
std::string URL::Redacted() const { return Format(*this, true); }

}  // namespace base::http
