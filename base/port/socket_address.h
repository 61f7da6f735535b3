// The system's socket addresses read into SocketAddress, for the POSIX and
// the Windows forms of the platform unit alike: both have the BSD socket
// interface, whose structures name the same fields. Include it after the
// system's socket and name-lookup headers (netdb.h; ws2tcpip.h). Plain
// functions, safe from any thread.
#pragma once

#include <cstring>
#include <vector>

#include "port/port.h"

namespace port::internal {

// An IPv4 or IPv6 socket address (sa_family AF_INET or AF_INET6).
inline SocketAddress FromSockaddr(const sockaddr* sa) {
  SocketAddress a;
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    a.ipv6 = true;
    std::memcpy(a.bytes.data(), &in6->sin6_addr, 16);
    a.scope_id = in6->sin6_scope_id;
    a.port = ntohs(in6->sin6_port);
  } else {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(a.bytes.data(), &in4->sin_addr, 4);
    a.port = ntohs(in4->sin_port);
  }
  return a;
}

// Appends the IPv4 and IPv6 addresses of a lookup's answer, in its order,
// to *out; entries of other families are left out.
inline void AppendAddresses(const addrinfo* list, std::vector<SocketAddress>* out) {
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addr == nullptr || (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)) continue;
    out->push_back(FromSockaddr(ai->ai_addr));
  }
}

}  // namespace port::internal
