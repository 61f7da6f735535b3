// Which proxy a request goes through, decided from the usual environment
// variables the way libcurl reads them, except that a loopback target is
// never proxied: that is decided by the address a host stands for, not by
// its spelling. Used by the HTTP client, which hands libcurl the decision.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::http {

struct Proxy {
  std::string url;       // the setting as given, for libcurl
  std::string variable;  // the environment variable it came from
  std::string scheme;    // http, https, socks4, socks4a, socks5 or socks5h
  std::string host;      // as libcurl reads it; IPv6 without brackets
  std::string port;      // the default port filled in

  // Whether libcurl looks up the target's name itself (SOCKS without
  // remote name resolution) rather than leaving it to the proxy.
  bool ResolvesTargetLocally() const { return scheme == "socks4" || scheme == "socks5"; }
};

// Reads an environment variable; null when unset.
using GetenvFunc = std::function<const char*(const char*)>;

// The proxy for a request with `scheme` to `host` (as libcurl reads it from
// the URL: numeric IPv4 spellings normalised, IPv6 in brackets), or nothing
// for a direct connection. An unusable setting is an error that names the
// variable but not its value, which may hold a password.
Result<std::optional<Proxy>> ProxyFor(std::string_view scheme, std::string_view host,
                                      const GetenvFunc& getenv);

// Whether host names the loopback interface: an IPv4 address in 127/8 in
// any numeric spelling, ::1 or an IPv4-mapped loopback address (brackets
// allowed), or "localhost" or a name under it, with or without a trailing
// dot.
bool IsLoopbackHost(std::string_view host);
// Whether host is "localhost" or a name under it (trailing dot allowed).
bool IsLocalhostName(std::string_view host);

// Whether a no_proxy list (names, domain suffixes, addresses and CIDR
// ranges separated by commas or blanks; "*" alone for every host) matches.
bool NoProxyMatches(std::string_view list, std::string_view host);

}  // namespace base::http
