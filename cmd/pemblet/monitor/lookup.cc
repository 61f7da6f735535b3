/*
 * Resolves a host name through getaddrinfo and turns each IPv4 or IPv6 result into text. The
 * addresses keep the resolver's order, with repeats dropped. Entries of any other family are
 * skipped.
 */
#include "monitor/lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>

namespace pemblet::monitor {

base::Result<std::vector<std::string>> lookupHost(const base::Context& ctx, const std::string& host,
                                                  std::optional<base::TimePoint> deadline) {
  (void)deadline;
  // A context that is already done ends the lookup before the resolver is asked.
  if (base::Error err = ctx.Err()) return base::Error::Wrap("lookup " + host + ": %w", err);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for one socket type keeps getaddrinfo from returning the same address once per socket
  // type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return base::Error::New("lookup " + host + ": " + gai_strerror(rc));
  std::vector<std::string> out;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
    if (ai->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, buf, sizeof buf);
    } else if (ai->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, buf, sizeof buf);
    } else {
      continue;
    }
    std::string a = buf;
    // A linear search keeps the first occurrence of each address in place.
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(std::move(a));
  }
  // The list is freed only after every address has been copied into a string.
  freeaddrinfo(res);
  return out;
}

}  // namespace pemblet::monitor
