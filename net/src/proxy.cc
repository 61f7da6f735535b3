#include "proxy.h"

#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "net/resolver.h"
#include "url_reader.h"

namespace base::http {
namespace {

std::string_view StripBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

std::string_view StripTrailingDot(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

bool HasSuffixFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && EqualFoldAscii(s.substr(s.size() - suffix.size()), suffix);
}

// Whether addr lies in the range `net`/`bits` (bits absent: the address
// itself). Both must be addresses of the same family.
bool InRange(const Address& addr, std::string_view range) {
  std::string_view net = range;
  int bits = -1;
  if (const size_t slash = range.find('/'); slash != std::string_view::npos) {
    net = range.substr(0, slash);
    bits = 0;
    const std::string_view digits = range.substr(slash + 1);
    if (digits.empty() || digits.size() > 3) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + (c - '0');
    }
  }
  std::optional<Address> base_addr = ParseIP(StripBrackets(net));
  if (!base_addr || base_addr->family != addr.family) return false;
  const int width = addr.family == Address::Family::kIPv4 ? 32 : 128;
  if (bits < 0) bits = width;
  if (bits > width) return false;
  for (int i = 0; i < bits; ++i) {
    const int mask = 0x80 >> (i % 8);
    if ((addr.bytes[i / 8] & mask) != (base_addr->bytes[i / 8] & mask)) return false;
  }
  return true;
}

std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

bool IsLocalhostName(std::string_view host) {
  const std::string_view name = StripTrailingDot(host);
  return EqualFoldAscii(name, "localhost") || HasSuffixFold(name, ".localhost");
}

bool IsLoopbackHost(std::string_view host) {
  if (IsLocalhostName(host)) return true;
  std::optional<Address> addr = ParseIPv4Numeric(host);
  if (!addr) addr = ParseIP(StripBrackets(host));
  return addr && addr->IsLoopback();
}

bool NoProxyMatches(std::string_view list, std::string_view host) {
  if (TrimSpace(list) == "*") return true;
  host = StripBrackets(host);
  const std::optional<Address> addr = ParseIP(host);
  const std::string_view name = StripTrailingDot(host);
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ',' || list[i] == ' ' || list[i] == '\t')) ++i;
    size_t end = i;
    while (end < list.size() && list[end] != ',' && list[end] != ' ' && list[end] != '\t') ++end;
    std::string_view token = list.substr(i, end - i);
    i = end;
    if (token.empty()) continue;
    if (addr) {
      if (InRange(*addr, token)) return true;
      continue;
    }
    if (token.front() == '.') token.remove_prefix(1);
    token = StripTrailingDot(token);
    if (token.empty()) continue;
    if (EqualFoldAscii(name, token)) return true;
    if (name.size() > token.size() && name[name.size() - token.size() - 1] == '.' &&
        HasSuffixFold(name, token)) {
      return true;
    }
  }
  return false;
}

Result<std::optional<Proxy>> ProxyFor(std::string_view scheme, std::string_view host,
                                      const GetenvFunc& getenv) {
  if (IsLoopbackHost(host)) return std::optional<Proxy>();

  // <scheme>_proxy; its upper-case form too, except HTTP_PROXY (which a CGI
  // program's environment lets the client set); then all_proxy. The first
  // one set decides, even when empty.
  std::string variable = ToLowerAscii(scheme) + "_proxy";
  const char* value = getenv(variable.c_str());
  if (value == nullptr && variable != "http_proxy") {
    variable = ToUpperAscii(variable);
    value = getenv(variable.c_str());
  }
  for (const char* all : {"all_proxy", "ALL_PROXY"}) {
    if (value != nullptr) break;
    variable = all;
    value = getenv(all);
  }
  if (value == nullptr || *value == '\0') return std::optional<Proxy>();

  const char* no_proxy = getenv("no_proxy");
  if (no_proxy == nullptr) no_proxy = getenv("NO_PROXY");
  if (no_proxy != nullptr && NoProxyMatches(no_proxy, host)) return std::optional<Proxy>();

  Proxy p;
  p.url = value;
  p.variable = variable;
  internal::URLReadOptions opts;
  opts.guess_scheme = true;
  opts.any_scheme = true;
  Result<internal::URLParts> u = internal::ReadURL(value, opts);
  if (!u.ok()) return Error::New("invalid proxy setting in " + variable + ": " + u.error().Text());
  p.scheme = u->scheme;
  p.host = std::string(StripBrackets(u->host.value_or("")));
  p.port = u->port;
  if (p.scheme == "socks") p.scheme = "socks4";
  if (p.scheme != "http" && p.scheme != "https" && p.scheme != "socks4" &&
      p.scheme != "socks4a" && p.scheme != "socks5" && p.scheme != "socks5h") {
    return Error::New("unsupported proxy scheme " + Quote(p.scheme) + " in " + variable);
  }
  if (p.host.empty()) return Error::New("invalid proxy setting in " + variable + ": no host");
  if (p.port.empty()) p.port = p.scheme == "https" ? "443" : "1080";
  return std::optional<Proxy>(std::move(p));
}

}  // namespace base::http
