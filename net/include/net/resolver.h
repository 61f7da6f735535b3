// Host-name lookup through the system resolver (getaddrinfo, so /etc/hosts
// and nsswitch apply), bounded by a context.
//
// getaddrinfo cannot be interrupted, so each lookup runs on a thread of its
// own that the caller never joins: when the context ends first, Resolve
// returns at once and the thread finishes in the background, its result
// dropped. Callers that ask for the same name and service while a lookup is
// still running share it instead of starting another, and the number of
// lookups in flight is capped, so a resolver that hangs costs a bounded
// number of threads.
//
// Safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace base {

// An IPv4 or IPv6 address with a port.
struct Address {
  enum class Family { kIPv4, kIPv6 };

  Family family = Family::kIPv4;
  std::array<uint8_t, 16> bytes{};  // network order; IPv4 uses the first 4
  uint32_t scope_id = 0;            // IPv6 zone index; 0 for none
  uint16_t port = 0;

  // "192.0.2.1", "2001:db8::1" (a zone as "%<index>").
  std::string IP() const;
  // 127.0.0.0/8, ::1, or an IPv4-mapped 127.0.0.0/8.
  bool IsLoopback() const;

  bool operator==(const Address&) const = default;
};

// Parses a numeric address in its standard form (dotted quad; IPv6 text,
// optionally with a "%zone"); no port.
std::optional<Address> ParseIP(std::string_view text);

// Parses an IPv4 address in any numeric form that inet_aton takes: one to
// four parts, each decimal, octal (leading 0) or hexadecimal (0x), as in
// "127.1", "0x7f000001" or "2130706433"; a trailing dot is allowed. Name
// lookups read such hosts the same way.
std::optional<Address> ParseIPv4Numeric(std::string_view text);

// The cause of a lookup that the resolver answered without any IPv4 or
// IPv6 address ("no address"); compare with Error::Is.
const Error& NoAddress();

// Looks up `host` (a name or a numeric address) for TCP, with `service` (a
// port number or service name; empty for none). Returns the addresses in the
// resolver's order, IPv4 and IPv6, without repeats; never an empty list.
// When ctx ends first, returns ctx's error, unwrapped. A failed lookup says
// `lookup <host>: <reason>`; one without addresses wraps NoAddress().
Result<std::vector<Address>> Resolve(const Context& ctx, std::string_view host,
                                     std::string_view service = "");

}  // namespace base
