// A hop's route: the proxy it goes through (see proxy.h) and the addresses
// of every name that libcurl will connect to, so that libcurl never looks a
// name up itself.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_route.h"
#include "net/resolver.h"
#include "proxy.h"
#include "url_reader.h"

namespace base::http::internal {
namespace {

// The scheme, host and port of a URL as the transport reads them (numeric
// IPv4 spellings normalised, IPv6 in brackets, the default port filled in).
struct Target {
  std::string scheme, host, port;
};

Result<Target> ReadTarget(const std::string& wire_url) {
  URLReadOptions opts;
  opts.guess_scheme = true;
  opts.any_scheme = true;
  Result<URLParts> u = ReadURL(wire_url, opts);
  if (!u.ok()) return u.error();
  Target t{u->scheme, u->host.value_or(""), u->PortOrDefault()};
  if (!u->host) return Error::New(std::string(kURLNoHost));
  if (t.port.empty()) return Error::New(std::string(kURLNoPort));
  return t;
}

// Adds to the route where `host` (as libcurl reads it) at `port` leads: a
// numeric address to itself, localhost names to the loopback interface,
// any other name to what the system resolver says, looked up under *ctx.
// Without ctx no lookup is made: a name that needs one sets *needs_lookup.
Error AddAddresses(const Context* ctx, const std::string& host, const std::string& port,
                   Route& route, bool* needs_lookup) {
  std::string_view bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  std::string addrs;
  if (const std::optional<Address> ip = ParseIP(bare); ip && ip->family == Address::Family::kIPv6) {
    route.allow_lookup = true;  // libcurl's entries cannot name IPv6 hosts
    return Error();
  }
  if (const std::optional<Address> ip = ParseIPv4Numeric(host)) {
    addrs = ip->IP();  // whatever libcurl made of the spelling, this is the address
  } else if (IsLocalhostName(host)) {
    addrs = "127.0.0.1,[::1]";
  } else if (!ctx) {
    *needs_lookup = true;
    return Error();
  } else {
    Result<std::vector<Address>> found = Resolve(*ctx, host, port);
    if (!found.ok()) return found.error();
    for (const Address& a : *found) {
      if (a.scope_id != 0) continue;  // a zone cannot be written here
      if (!addrs.empty()) addrs += ',';
      // Appended piece by piece: g++ 12 warns wrongly (-Wrestrict) about
      // "[" + a.IP() + "]" once this is inlined.
      const bool v6 = a.family == Address::Family::kIPv6;
      if (v6) addrs += '[';
      addrs += a.IP();
      if (v6) addrs += ']';
    }
    if (addrs.empty()) return Error::New("lookup " + host + ": no usable address");
  }
  route.resolve.push_back(host + ":" + port + ":" + addrs);
  return Error();
}

}  // namespace

Result<std::optional<Route>> PlanRoute(const Context* ctx, const std::string& wire_url) {
  Result<Target> target = ReadTarget(wire_url);
  if (!target.ok()) return target.error();
  Result<std::optional<Proxy>> proxy = ProxyFor(target->scheme, target->host, std::getenv);
  if (!proxy.ok()) return proxy.error();
  Route route;
  bool needs_lookup = false;
  if (*proxy) {
    const Proxy& p = **proxy;
    route.proxy = p.url;
    if (Error err = AddAddresses(ctx, p.host, p.port, route, &needs_lookup)) return err;
    if (!p.ResolvesTargetLocally()) {
      if (needs_lookup) return std::optional<Route>();
      return std::optional<Route>(std::move(route));
    }
  }
  if (Error err = AddAddresses(ctx, target->host, target->port, route, &needs_lookup)) return err;
  if (needs_lookup) return std::optional<Route>();
  return std::optional<Route>(std::move(route));
}

}  // namespace base::http::internal
