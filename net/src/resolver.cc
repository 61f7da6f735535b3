#include "net/resolver.h"

#include <algorithm>
#include <cstring>

#include "base/blocking_call.h"
#include "port/port.h"
#include "resolver_testing.h"

namespace base {
namespace {

// The lookups in flight. More than 64 at once (most of them hung, surely)
// are refused rather than given yet another thread. Never destroyed, so
// that no caller outlives it at exit.
BlockingCalls<std::vector<Address>>& Lookups() {
  static auto* calls = [] {
    BlockingCallOptions options;
    options.limit = 64;
    options.busy_reason = "too many lookups in progress";
    return new BlockingCalls<std::vector<Address>>(options);
  }();
  return *calls;
}

Address FromPort(const port::SocketAddress& sa) {
  Address a;
  a.family = sa.ipv6 ? Address::Family::kIPv6 : Address::Family::kIPv4;
  a.bytes = sa.bytes;
  a.scope_id = sa.scope_id;
  a.port = sa.port;
  return a;
}

Result<std::vector<Address>> LookupNow(const std::string& host, const std::string& service) {
  std::vector<port::SocketAddress> found;
  if (port::Failure f = port::LookupHost(host, service, &found)) {
    return Error::FromSystem(f.call, f.code);
  }
  std::vector<Address> out;
  for (const port::SocketAddress& sa : found) {
    Address a = FromPort(sa);
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  if (out.empty()) return Error::Wrap("lookup " + host + ": %w", NoAddress());
  return out;
}

}  // namespace

const Error& NoAddress() {
  static const Error err = Error::New("no address");
  return err;
}

std::string Address::IP() const {
  port::SocketAddress sa;
  sa.ipv6 = family == Family::kIPv6;
  sa.bytes = bytes;
  std::string out = port::AddressText(sa);
  if (!out.empty() && family == Family::kIPv6 && scope_id != 0) {
    out += '%';
    out += std::to_string(scope_id);
  }
  return out;
}

bool Address::IsLoopback() const {
  if (family == Family::kIPv4) return bytes[0] == 127;
  static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const uint8_t kMapped4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes.data(), kLoopback6, 16) == 0) return true;
  return std::memcmp(bytes.data(), kMapped4, 12) == 0 && bytes[12] == 127;
}

std::optional<Address> ParseIP(std::string_view text) {
  if (text.empty() || text.size() > 100 || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  port::SocketAddress sa;
  if (!port::ParseAddress(std::string(text), &sa)) return std::nullopt;
  return FromPort(sa);
}

std::optional<Address> ParseIPv4Numeric(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty() || text.size() > 64) return std::nullopt;
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                    c == 'x' || c == 'X' || c == '.';
    if (!ok) return std::nullopt;  // the system's reader would also take trailing junk
  }
  port::SocketAddress sa;
  if (!port::ParseIPv4Parts(std::string(text), &sa)) return std::nullopt;
  return FromPort(sa);
}

Result<std::vector<Address>> Resolve(const Context& ctx, std::string_view host,
                                     std::string_view service) {
  if (Error err = ctx.Err()) return err;
  const std::string name(host);
  if (name.empty() || name.find('\0') != std::string::npos) {
    return Error::New("lookup " + name + ": invalid host name");
  }
  if (service.find('\0') != std::string_view::npos) {
    return Error::New("lookup " + name + ": invalid service");
  }
  std::string key = name;
  key += '\0';
  key += service;
  return Lookups().Run(ctx, key, "lookup " + name,
                       [name, service = std::string(service)] { return LookupNow(name, service); });
}

size_t LookupsInFlight() { return Lookups().InFlight(); }

}  // namespace base
