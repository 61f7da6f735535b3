// Reading a URL's text by libcurl's rules (see url_reader.h): the text is
// split at the first "/?#" after the authority, the login at the first '@',
// the port at the first ':' (after ']' for an IPv6 address); then each part
// is checked and normalised in turn, the first failure giving the reason.
#include "url_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"

namespace base::http::internal {
namespace {

// Longer input is refused whole; a joined reference that would reach it
// fails as a memory error, as libcurl's bounded buffers do.
constexpr size_t kMaxInput = 8000000;
// A scheme of more characters is not taken for one.
constexpr size_t kMaxScheme = 40;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsDigit(c) || IsAlpha(c); }
bool IsSchemeChar(char c) { return IsAlnum(c) || c == '+' || c == '-' || c == '.'; }

// The byte at i, or NUL past the end: the reading follows C strings.
char At(std::string_view s, size_t i) { return i < s.size() ? s[i] : '\0'; }

bool StartsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFoldAscii(s.substr(0, prefix.size()), prefix);
}

struct Scheme {
  std::string_view name;
  std::string_view port;
  bool login_options;  // the login may carry ";options"
};

// The schemes the client knows, with their default ports.
constexpr std::array<Scheme, 25> kSchemes = {{
    {"dict", "2628", false},  {"file", "0", false},     {"ftp", "21", false},
    {"ftps", "990", false},   {"gopher", "70", false},  {"gophers", "70", false},
    {"http", "80", false},    {"https", "443", false},  {"imap", "143", true},
    {"imaps", "993", true},   {"ldap", "389", false},   {"ldaps", "636", false},
    {"mqtt", "1883", false},  {"pop3", "110", true},    {"pop3s", "995", true},
    {"rtmp", "1935", false},  {"rtsp", "554", false},   {"scp", "22", false},
    {"sftp", "22", false},    {"smb", "445", false},    {"smbs", "445", false},
    {"smtp", "25", true},     {"smtps", "465", true},   {"telnet", "23", false},
    {"tftp", "69", false},
}};

const Scheme* FindScheme(std::string_view name) {
  for (const Scheme& s : kSchemes) {
    if (EqualFoldAscii(s.name, name)) return &s;
  }
  return nullptr;
}

Error Fail(std::string_view reason) { return Error::New(std::string(reason)); }

// The length of the scheme when text starts with one and its ':' (followed
// by '/' when guessing), else 0. The first character need not be a letter.
size_t SchemeLength(std::string_view text, bool guess) {
  size_t i = 0;
  while (i < kMaxScheme && IsSchemeChar(At(text, i))) ++i;
  if (i > 0 && At(text, i) == ':' && (!guess || At(text, i + 1) == '/')) return i;
  return 0;
}

// Control bytes, and spaces unless allowed, make a part unusable.
bool HasJunk(std::string_view part, bool allow_space) {
  for (char c : part) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || (b == ' ' && !allow_space)) return true;
  }
  return false;
}

// A Windows drive ("c:", "c|") followed by a slash, a backslash or the end.
bool StartsWithDrive(std::string_view s) {
  return IsAlpha(At(s, 0)) && (At(s, 1) == ':' || At(s, 1) == '|') &&
         (At(s, 2) == '/' || At(s, 2) == '\\' || At(s, 2) == '\0');
}

// An unsigned number as strtoul reads it with base 0 (0x: hexadecimal, a
// leading 0: octal), from a digit at s[*i]. False past 32 bits.
bool ReadIPv4Number(std::string_view s, size_t* i, uint64_t* value) {
  int base = 10;
  size_t j = *i;
  if (At(s, j) == '0' && (At(s, j + 1) == 'x' || At(s, j + 1) == 'X') &&
      HexDigitValue(At(s, j + 2)) >= 0) {
    base = 16;
    j += 2;
  } else if (At(s, j) == '0') {
    base = 8;
  }
  uint64_t v = 0;
  for (;; ++j) {
    const int d = HexDigitValue(At(s, j));
    if (d < 0 || d >= base) break;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > 0xffffffffu) return false;
  }
  *i = j;
  *value = v;
  return true;
}

// A numeric IPv4 host in any of the spellings a.b.c.d, a.b.c, a.b and a,
// each number decimal, octal or hexadecimal, as dotted decimal.
std::optional<std::string> NormalizeIPv4(std::string_view host) {
  std::array<uint64_t, 4> parts{};
  size_t n = 0;
  size_t i = 0;
  for (;;) {
    if (!IsDigit(At(host, i))) return std::nullopt;
    if (!ReadIPv4Number(host, &i, &parts[n])) return std::nullopt;
    if (i == host.size()) break;
    if (host[i] != '.' || n == 3) return std::nullopt;
    ++n;
    ++i;
  }
  uint64_t a = parts[0];
  switch (n) {
    case 0:
      break;
    case 1:
      if (parts[0] > 0xff || parts[1] > 0xffffff) return std::nullopt;
      a = parts[0] << 24 | parts[1];
      break;
    case 2:
      if (parts[0] > 0xff || parts[1] > 0xff || parts[2] > 0xffff) return std::nullopt;
      a = parts[0] << 24 | parts[1] << 16 | parts[2];
      break;
    default:
      for (uint64_t p : parts) {
        if (p > 0xff) return std::nullopt;
      }
      a = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
      break;
  }
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." +
         std::to_string((a >> 8) & 0xff) + "." + std::to_string(a & 0xff);
}

// Dotted decimal IPv4 as the tail of an IPv6 address: four numbers of at
// most 255, none with a leading zero.
bool ParseIPv4Tail(std::string_view s, uint8_t* out) {
  int octets = 0;
  bool saw_digit = false;
  unsigned cur = 0;
  for (char c : s) {
    if (IsDigit(c)) {
      const unsigned next = cur * 10 + static_cast<unsigned>(c - '0');
      if (saw_digit && cur == 0) return false;
      if (next > 255) return false;
      cur = next;
      if (!saw_digit) {
        if (++octets > 4) return false;
        saw_digit = true;
      }
    } else if (c == '.' && saw_digit) {
      if (octets == 4) return false;
      out[octets - 1] = static_cast<uint8_t>(cur);
      cur = 0;
      saw_digit = false;
    } else {
      return false;
    }
  }
  if (octets < 4) return false;
  out[3] = static_cast<uint8_t>(cur);
  return true;
}

// An IPv6 address in text: groups of at most four hexadecimal digits, one
// "::", and an optional dotted IPv4 tail.
bool ParseIPv6(std::string_view s, std::array<uint8_t, 16>* out) {
  std::array<uint8_t, 16> tmp{};
  size_t tp = 0;
  std::optional<size_t> colonp;
  size_t i = 0;
  if (s.empty()) return false;
  if (s[0] == ':') {
    ++i;
    if (i == s.size() || s[i] != ':') return false;
  }
  size_t curtok = i;
  int digits = 0;
  unsigned val = 0;
  while (i < s.size()) {
    const char c = s[i++];
    const int d = HexDigitValue(c);
    if (d >= 0) {
      if (digits == 4) return false;
      val = val << 4 | static_cast<unsigned>(d);
      ++digits;
      continue;
    }
    if (c == ':') {
      curtok = i;
      if (digits == 0) {
        if (colonp) return false;
        colonp = tp;
        continue;
      }
      if (i == s.size()) return false;
      if (tp + 2 > 16) return false;
      tmp[tp++] = static_cast<uint8_t>(val >> 8);
      tmp[tp++] = static_cast<uint8_t>(val);
      digits = 0;
      val = 0;
      continue;
    }
    if (c == '.' && tp + 4 <= 16 && ParseIPv4Tail(s.substr(curtok), &tmp[tp])) {
      tp += 4;
      digits = 0;
      break;
    }
    return false;
  }
  if (digits > 0) {
    if (tp + 2 > 16) return false;
    tmp[tp++] = static_cast<uint8_t>(val >> 8);
    tmp[tp++] = static_cast<uint8_t>(val);
  }
  if (colonp) {
    // The groups after "::" move to the end; what lies between is zero.
    const size_t start = *colonp;
    if (tp == 16 || start > tp || tp > 16) return false;
    const size_t n = tp - start;
    std::array<uint8_t, 16> full{};
    for (size_t k = 0; k < start; ++k) full[k] = tmp[k];
    for (size_t k = 0; k < n; ++k) full[16 - n + k] = tmp[start + k];
    tmp = full;
    tp = 16;
  }
  if (tp != 16) return false;
  *out = tmp;
  return true;
}

// The shortest text of an IPv6 address: lower-case groups, the longest run
// of two or more zero groups as "::", and the IPv4 form of a mapped or
// compatible address.
std::string FormatIPv6(const std::array<uint8_t, 16>& a) {
  std::array<unsigned, 8> words{};
  for (size_t i = 0; i < 8; ++i) words[i] = static_cast<unsigned>(a[2 * i] << 8 | a[2 * i + 1]);
  int best_base = -1, best_len = 0, cur_base = -1, cur_len = 0;
  for (int i = 0; i < 8; ++i) {
    if (words[static_cast<size_t>(i)] == 0) {
      if (cur_base == -1) {
        cur_base = i;
        cur_len = 1;
      } else {
        ++cur_len;
      }
    } else if (cur_base != -1) {
      if (best_base == -1 || cur_len > best_len) {
        best_base = cur_base;
        best_len = cur_len;
      }
      cur_base = -1;
    }
  }
  if (cur_base != -1 && (best_base == -1 || cur_len > best_len)) {
    best_base = cur_base;
    best_len = cur_len;
  }
  if (best_base != -1 && best_len < 2) best_base = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (best_base != -1 && i >= best_base && i < best_base + best_len) {
      if (i == best_base) out += ':';
      continue;
    }
    if (i != 0) out += ':';
    if (i == 6 && best_base == 0 && (best_len == 6 || (best_len == 5 && words[5] == 0xffff))) {
      out += std::to_string(a[12]) + "." + std::to_string(a[13]) + "." + std::to_string(a[14]) +
             "." + std::to_string(a[15]);
      return out;
    }
    const size_t start = out.size();
    AppendHex(out, words[static_cast<size_t>(i)], 4);
    // Without leading zeros.
    const size_t nz = out.find_first_not_of('0', start);
    out.erase(start, (nz == std::string::npos ? out.size() - 1 : nz) - start);
  }
  if (best_base != -1 && best_base + best_len == 8) out += ':';
  return out;
}

// Checks a host name: "[...]" must hold an IPv6 address with an optional
// zone ("%25eth0" or "%eth0", at most 15 characters), stored apart and the
// address shortened; any other name must not hold a character that ends or
// splits an authority or is special in one.
Error CheckHost(std::string& host, std::string& zone) {
  if (host.empty()) return Fail(kURLNoHost);
  if (host[0] != '[') {
    if (host.find_first_of(std::string_view(" \r\n\t/:#?!@{}[]\\$'\"^`*<>=;,+&()", 31)) !=
        std::string::npos) {
      return Fail(kURLBadHostname);
    }
    return Error();
  }
  if (host.size() < 4) return Fail(kURLBadIPv6);
  std::string_view inner = std::string_view(host).substr(1, host.size() - 2);
  size_t len = inner.find_first_not_of("0123456789abcdefABCDEF:.");
  if (len == std::string_view::npos) len = inner.size();
  if (len != inner.size()) {
    if (inner[len] != '%') return Fail(kURLBadIPv6);
    std::string_view rest = std::string_view(host).substr(1 + len + 1);
    if (rest.substr(0, 2) == "25" && rest.size() > 2 && rest[2] != ']') rest.remove_prefix(2);
    size_t n = 0;
    while (n < rest.size() && rest[n] != ']' && n < 15) ++n;
    if (n == 0 || At(rest, n) != ']') return Fail(kURLBadIPv6);
    zone = std::string(rest.substr(0, n));
    host.resize(1 + len + 1);
    host.back() = ']';
    inner = std::string_view(host).substr(1, len);
  }
  std::array<uint8_t, 16> addr{};
  if (!ParseIPv6(inner, &addr)) return Fail(kURLBadIPv6);
  const std::string shorter = FormatIPv6(addr);
  if (shorter.size() < inner.size()) host = "[" + shorter + "]";
  return Error();
}

// Decodes %XX escapes in a host name; one that gives a control byte is
// refused. A '%' without two hexadecimal digits stays.
Error DecodeHost(std::string& host) {
  if (host.empty() || host[0] == '[' || host.find('%') == std::string::npos) return Error();
  std::string out;
  for (size_t i = 0; i < host.size(); ++i) {
    auto b = static_cast<unsigned char>(host[i]);
    if (b == '%' && i + 2 < host.size() && HexDigitValue(host[i + 1]) >= 0 &&
        HexDigitValue(host[i + 2]) >= 0) {
      b = static_cast<unsigned char>(HexDigitValue(host[i + 1]) * 16 + HexDigitValue(host[i + 2]));
      i += 2;
    }
    if (b < 0x20) return Fail(kURLBadHostname);
    out += static_cast<char>(b);
  }
  host = std::move(out);
  return Error();
}

// Splits the port off a host ("h:80", "[::1]:80"). A ':' without digits is
// ignored when the text had a scheme.
Error SplitPort(std::string& host, bool has_scheme, URLParts& u) {
  size_t colon;
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return Fail(kURLBadIPv6);
    colon = close + 1;
    if (colon == host.size()) return Error();
    if (host[colon] != ':') return Fail(kURLBadPortNumber);
  } else {
    colon = host.find(':');
    if (colon == std::string::npos) return Error();
  }
  const std::string digits = host.substr(colon + 1);
  host.resize(colon);
  if (digits.empty()) return has_scheme ? Error() : Fail(kURLBadPortNumber);
  uint64_t port = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return Fail(kURLBadPortNumber);
    port = port * 10 + static_cast<uint64_t>(c - '0');
    if (port > 0xffff) return Fail(kURLBadPortNumber);
  }
  u.port = std::to_string(port);
  return Error();
}

// Splits "user:password;options@" off the authority, at its first '@'.
Error SplitLogin(std::string& host, const URLReadOptions& opts, URLParts& u) {
  const size_t at = host.find('@');
  if (at == std::string::npos) return Error();
  const std::string_view login = std::string_view(host).substr(0, at);
  const Scheme* scheme = FindScheme(u.scheme);
  const bool with_options = !u.scheme.empty() && scheme != nullptr && scheme->login_options;
  constexpr size_t npos = std::string_view::npos;
  const size_t psep = login.find(':');
  const size_t osep = with_options ? login.find(';') : npos;
  const size_t len = login.size();
  size_t ulen = len;
  if (psep != npos) {
    ulen = (osep != npos && psep > osep) ? osep : psep;
  } else if (osep != npos) {
    ulen = osep;
  }
  u.user = std::string(login.substr(0, ulen));
  if (psep != npos) {
    const size_t end = (osep != npos && osep > psep) ? osep : len;
    u.password = std::string(login.substr(psep + 1, end - psep - 1));
  }
  if (osep != npos) {
    const size_t end = (psep != npos && psep > osep) ? psep : len;
    if (end - osep - 1 > 0) u.options = std::string(login.substr(osep + 1, end - osep - 1));
  }
  if (HasJunk(*u.user, opts.allow_space)) return Fail(kURLBadUser);
  if (u.password && HasJunk(*u.password, opts.allow_space)) return Fail(kURLBadPassword);
  if (u.options && HasJunk(*u.options, opts.allow_space)) return Fail(kURLBadLogin);
  host.erase(0, at + 1);
  return Error();
}

// Removes "." and ".." segments from a path that starts with '/'.
std::string RemoveDotSegments(std::string_view in) {
  if (in.size() < 2 || in.find('.') == std::string_view::npos) return std::string(in);
  std::string out;
  auto drop_last = [&out] {
    const size_t slash = out.rfind('/');
    out.resize(slash == std::string::npos ? 0 : slash);
  };
  while (true) {
    if (!in.empty() && in[0] == '.') {
      if (in.substr(0, 2) == "./") {
        in.remove_prefix(2);
      } else if (in.substr(0, 3) == "../") {
        in.remove_prefix(3);
      } else if (in == "." || in == "..") {
        out.clear();
        break;
      } else {
        goto segment;
      }
    } else if (!in.empty() && in[0] == '/') {
      if (in.substr(0, 3) == "/./") {
        in.remove_prefix(2);
      } else if (in == "/.") {
        out += '/';
        break;
      } else if (in.substr(0, 4) == "/../") {
        in.remove_prefix(3);
        drop_last();
      } else if (in == "/..") {
        drop_last();
        out += '/';
        break;
      } else {
        goto segment;
      }
    } else {
    segment:
      // The first segment, with its leading '/', moves to the output.
      size_t n = 1;
      while (n < in.size() && in[n] != '/') ++n;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
    if (in.empty()) break;
  }
  return out;
}

// The "//" of a reference whose host changes and what follows up to the
// first '/' or '?' is left as given when a joined reference is escaped.
size_t HostEnd(std::string_view url) {
  size_t sep = url.find("//");
  sep = sep == std::string_view::npos ? 0 : sep + 2;
  return std::min(std::min(url.find('?', sep), url.find('/', sep)), url.size());
}

// Appends `part`, spaces escaped (as "+" once a '?' was seen) and bytes
// outside ASCII as "%xx"; the first `keep` bytes as they are.
void AppendEscaped(std::string& out, std::string_view part, size_t keep) {
  bool before_query = true;
  for (size_t i = 0; i < part.size(); ++i) {
    const auto b = static_cast<unsigned char>(part[i]);
    if (i < keep) {
      out += part[i];
      continue;
    }
    if (b == ' ') {
      out += before_query ? "%20" : "+";
      continue;
    }
    if (b == '?') before_query = false;
    if (b >= 0x80) {
      out += '%';
      AppendHex(out, b, 2);
    } else {
      out += part[i];
    }
  }
}

// The base's text with a relative reference applied: a reference that
// starts with "//" replaces all but the scheme, one that starts with '/'
// the path and what follows, one that starts with '?' the query; any other
// replaces the last path segment, after one "./" and every "../" prefix
// (each removing a segment) have been applied.
std::string Join(std::string base, std::string_view rel) {
  const size_t found = base.find("//");
  size_t protsep = found == std::string::npos ? 0 : found + 2;
  bool has_protsep = true;
  bool host_changed = false;
  std::string_view use = rel;
  if (At(rel, 0) != '/') {
    if (const size_t q = base.find('?', protsep); q != std::string::npos) base.resize(q);
    if (At(rel, 0) != '?') {
      const size_t slash = base.rfind('/');
      if (slash != std::string::npos && slash >= protsep) base.resize(slash);
    }
    if (const size_t slash = base.find('/', protsep); slash != std::string::npos) {
      protsep = slash + 1;
    } else {
      has_protsep = false;
    }
    if (use.substr(0, 2) == "./") use.remove_prefix(2);
    int level = 0;
    while (use.substr(0, 3) == "../") {
      ++level;
      use.remove_prefix(3);
    }
    if (has_protsep) {
      while (level-- > 0) {
        const size_t slash = base.rfind('/');
        if (slash != std::string::npos && slash >= protsep) {
          base.resize(slash);
        } else {
          base.resize(protsep);
          break;
        }
      }
    }
  } else if (At(rel, 1) == '/') {
    base.resize(protsep);
    use.remove_prefix(2);
    host_changed = true;
  } else {
    size_t cut = base.find('/', protsep);
    const size_t q = base.find('?', protsep);
    if (cut == std::string::npos || (q != std::string::npos && q < cut)) cut = q;
    if (cut != std::string::npos) base.resize(cut);
  }
  std::string out = std::move(base);
  if (!(At(use, 0) == '/' || (has_protsep && protsep >= out.size()) || At(use, 0) == '?')) {
    out += '/';
  }
  AppendEscaped(out, use, host_changed ? HostEnd(use) : 0);
  return out;
}

}  // namespace

Result<URLParts> ReadURL(std::string_view text, const URLReadOptions& opts) {
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  if (text.size() > kMaxInput) return Fail(kURLMalformedInput);
  URLParts u;
  const size_t scheme_len = SchemeLength(text, opts.guess_scheme);
  const std::string scheme = ToLowerAscii(text.substr(0, scheme_len));
  std::string_view path;
  std::string host;
  bool has_authority = false;
  if (scheme_len > 0 && scheme == "file") {
    if (text.size() <= 6) return Fail(kURLBadFileURL);
    path = text.substr(5);
    u.scheme = scheme;
    if (path.substr(0, 2) == "//") {
      std::string_view rest = path.substr(2);
      if (At(rest, 0) != '/' && !StartsWithDrive(rest)) {
        if (!StartsWithFold(rest, "localhost/") && !StartsWithFold(rest, "127.0.0.1/")) {
          return Fail(kURLBadFileURL);
        }
        rest.remove_prefix(9);
      }
      path = rest;
    }
    if ((At(path, 0) == '/' && StartsWithDrive(path.substr(1))) || StartsWithDrive(path)) {
      return Fail(kURLBadFileURL);
    }
  } else {
    size_t p = 0;
    if (scheme_len > 0) {
      p = scheme_len + 1;
      int slashes = 0;
      while (At(text, p) == '/' && slashes < 4) {
        ++p;
        ++slashes;
      }
      if (!opts.any_scheme && FindScheme(scheme) == nullptr) return Fail(kURLUnsupportedScheme);
      if (slashes < 1 || slashes > 3) return Fail(kURLBadSlashes);
      u.scheme = scheme;
    } else if (!opts.guess_scheme) {
      return Fail(kURLBadScheme);
    }
    size_t end = text.find_first_of("/?#", p);
    if (end == std::string_view::npos) end = text.size();
    if (end == p) return Fail(kURLNoHost);
    host = std::string(text.substr(p, end - p));
    has_authority = true;
    path = text.substr(end);
  }

  const size_t hash = path.find('#');
  const size_t frag_len = hash == std::string_view::npos ? 0 : path.size() - hash;
  if (frag_len > 1) {
    u.fragment = std::string(path.substr(hash + 1));
    if (HasJunk(*u.fragment, opts.allow_space)) return Fail(kURLBadFragment);
  }
  size_t path_len = path.size() - frag_len;
  if (const size_t q = path.find('?'); q != std::string_view::npos && q < path_len) {
    u.query = std::string(path.substr(q + 1, path_len - q - 1));
    if (HasJunk(*u.query, opts.allow_space)) return Fail(kURLBadQuery);
    path_len = q;
  }
  if (path_len > 1) {
    const std::string_view p = path.substr(0, path_len);
    if (HasJunk(p, opts.allow_space)) return Fail(kURLBadPath);
    u.path = RemoveDotSegments(p);
  }

  if (has_authority) {
    if (Error err = SplitLogin(host, opts, u)) return err;
    if (Error err = SplitPort(host, scheme_len > 0, u)) return err;
    if (HasJunk(host, opts.allow_space)) return Fail(kURLBadHostname);
    if (std::optional<std::string> v4 = NormalizeIPv4(host)) {
      host = std::move(*v4);
    } else {
      if (Error err = DecodeHost(host)) return err;
      if (Error err = CheckHost(host, u.zone)) return err;
    }
    if (opts.guess_scheme && scheme_len == 0) {
      u.scheme = "http";
      for (std::string_view s : {"ftp", "dict", "ldap", "imap", "smtp", "pop3"}) {
        if (StartsWithFold(host, std::string(s) + ".")) {
          u.scheme = std::string(s);
          break;
        }
      }
    }
    u.host = std::move(host);
  }
  return u;
}

std::string URLParts::Text() const {
  if (scheme == "file") {
    return "file://" + path.value_or("") + (fragment ? "#" + *fragment : "");
  }
  std::string out = scheme + "://";
  const Scheme* known = FindScheme(scheme);
  const bool show_options = options && known != nullptr && known->login_options;
  if (user) out += *user;
  if (password) out += ":" + *password;
  if (show_options) out += ";" + *options;
  if (user || password || show_options) out += '@';
  const std::string& h = host.value_or("");
  if (!h.empty() && h[0] == '[' && !zone.empty()) {
    out.append(h, 0, h.size() - 1);
    out += "%25" + zone + "]";
  } else {
    out += ReplaceAll(h, "%", "%25");
  }
  if (!port.empty()) out += ":" + port;
  if (path && (*path).substr(0, 1) != "/") out += '/';
  out += path.value_or("/");
  if (query && !query->empty()) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string URLParts::PortOrDefault() const {
  if (!port.empty()) return port;
  const Scheme* known = FindScheme(scheme);
  return known ? std::string(known->port) : std::string();
}

Result<URLParts> ResolveReference(const URLParts& base, std::string_view reference) {
  if (const size_t nul = reference.find('\0'); nul != std::string_view::npos) {
    reference = reference.substr(0, nul);
  }
  URLReadOptions opts;
  opts.any_scheme = true;
  opts.allow_space = true;
  if (SchemeLength(reference, false) > 0 || (!base.host && base.scheme != "file")) {
    return ReadURL(reference, opts);
  }
  std::string joined = Join(base.Text(), reference);
  if (joined.size() >= kMaxInput) return Fail(kURLOutOfMemory);
  return ReadURL(joined, opts);
}

}  // namespace base::http::internal
