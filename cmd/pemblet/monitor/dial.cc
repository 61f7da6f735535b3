/*
 * Opens TCP connections for the probes. dialTCP splits and checks "host:port", then either takes a
 * literal IP or resolves the name. It then tries each address with a connect whose wait ends at
 * the context's end or the optional deadline, whichever comes first. The shared "i/o timeout"
 * error marks a passed deadline, and such an error or a context error stops the loop over
 * addresses.
 */
#include "monitor/dial.h"

#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include "net/resolver.h"
#include "port/port.h"

namespace pemblet::monitor {
namespace {

base::Error addrError(std::string_view addr, std::string_view why) {
  return base::Error::New("address " + std::string(addr) + ": " + std::string(why));
}

// "host:port", bracketing an IPv6 host.
std::string joinHostPort(const std::string& host, const std::string& port) {
  // Any colon marks an IPv6 literal: "::1" and "80" give "[::1]:80".
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

// The port as a number, or nothing when it is not a decimal from 0 to 65535.
std::optional<uint16_t> parsePort(std::string_view port) {
  // At most five digits keeps v below 100000, so it cannot overflow before the range check;
  // "65536" passes the loop and is refused after it.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

// One connect attempt to one address.
base::Result<Socket> connectOne(const base::Address& addr, const base::Context& ctx,
                                const base::ContextWakeup& wakeup,
                                std::optional<base::TimePoint> deadline) {
  port::SocketAddress to;
  to.ipv6 = addr.family == base::Address::Family::kIPv6;
  to.bytes = addr.bytes;
  to.scope_id = addr.scope_id;
  to.port = addr.port;
  int fd = -1;
  if (int code = port::OpenStreamSocket(to.ipv6, &fd)) return base::Error::Os("socket", code);
  // Owning the fd from here closes it on every early return below.
  Socket s(fd);
  const int rc = port::StartConnect(s.fd(), to);
  // EINPROGRESS means the connect goes on in the background; it is done once the socket is
  // writable, and only then is its outcome read.
  if (rc == 0) return s;
  if (rc != EINPROGRESS) return base::Error::Os("connect", rc);
  if (base::Error err = waitReady(s.fd(), port::Ready::kWrite, ctx, wakeup, deadline)) return err;
  if (int code = port::ConnectError(s.fd())) return base::Error::Os("connect", code);
  return s;
}

// The addresses of `host` through the system resolver, bounded by the
// context and by `deadline` together. A lookup cut short says
// `lookup <host>: ` and the context's error, or "i/o timeout" when
// `deadline` came first.
base::Result<std::vector<base::Address>> resolveHost(const base::Context& ctx,
                                                     const std::string& host,
                                                     std::optional<base::TimePoint> deadline) {
  // The lookup ends at whichever comes first, the parent's end or the deadline.
  const base::CancelableContext bounded =
      deadline ? base::WithDeadline(ctx, *deadline) : base::WithCancel(ctx);
  auto found = base::Resolve(bounded.ctx, host);
  if (found.ok() || !base::IsContextError(found.error())) return found;
  // If the parent context is still live, only the deadline can have ended the lookup.
  base::Error why = ctx.Err();
  if (!why) why = ioTimeout();
  return base::Error::Wrap("lookup " + host + ": %w", why);
}

}  // namespace

base::Result<HostPort> splitHostPort(std::string_view hp) {
  // The last colon splits off the port, so an unbracketed IPv6 host is refused for too many
  // colons.
  const size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return addrError(hp, "missing port in address");
  std::string_view host;
  size_t j = 0, k = 0;  // no '[' resp. ']' may appear from these positions on
  // Example "[::1]:80": i is 5 and end is 4, giving the host "::1". Stray brackets are then
  // searched from positions 1 and 5. "[::1]80" is refused as missing a port.
  if (!hp.empty() && hp[0] == '[') {
    const size_t end = hp.find(']');
    if (end == std::string_view::npos) return addrError(hp, "missing ']' in address");
    if (end + 1 == hp.size()) return addrError(hp, "missing port in address");
    if (end + 1 != i) {
      if (hp[end + 1] == ':') return addrError(hp, "too many colons in address");
      return addrError(hp, "missing port in address");
    }
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string_view::npos) return addrError(hp, "too many colons in address");
  }
  // So "a]:80" is refused, as is a second '[' after a bracketed host.
  if (hp.find('[', j) != std::string_view::npos) return addrError(hp, "unexpected '[' in address");
  if (hp.find(']', k) != std::string_view::npos) return addrError(hp, "unexpected ']' in address");
  return HostPort{std::string(host), std::string(hp.substr(i + 1))};
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The guard keeps a self-move from closing its own fd.
    if (fd_ >= 0) port::CloseSocket(fd_);
    fd_ = other.release();
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) port::CloseSocket(fd_);
}

const base::Error& ioTimeout() {
  static const base::Error err = base::Error::New("i/o timeout");
  return err;
}

std::optional<base::TimePoint> deadlineAfter(base::Duration timeout) {
  if (timeout <= base::Duration::zero()) return std::nullopt;
  const base::TimePoint now = base::SteadyClock::now();
  // A sum past the clock's range would overflow, so a timeout that far away means no deadline at
  // all.
  if (timeout >= base::TimePoint::max() - now) return std::nullopt;
  return now + std::chrono::duration_cast<base::SteadyClock::duration>(timeout);
}

base::Error waitReady(int fd, port::Ready what, const base::Context& ctx,
                      const base::ContextWakeup& wakeup, std::optional<base::TimePoint> deadline) {
  base::Result<bool> ready = base::WaitReady(fd, what, ctx, wakeup, deadline);
  if (!ready.ok()) return ready.error();
  // A false from the wait means the deadline passed before the fd was ready.
  return *ready ? base::Error() : ioTimeout();
}

base::Result<Socket> dialTCP(const base::Context& ctx, std::string_view hostport,
                             std::optional<base::TimePoint> deadline) {
  auto hp = splitHostPort(hostport);
  if (!hp.ok()) return base::Error::Wrap("dial tcp %w", hp.error());
  const auto port = parsePort(hp->port);
  if (!port) return base::Error::New("dial tcp: address " + hp->port + ": invalid port");
  // An empty host means this machine.
  const std::string host = hp->host.empty() ? "127.0.0.1" : hp->host;

  // Each address with its text in messages: a literal as written.
  std::vector<std::pair<base::Address, std::string>> addrs;
  // A literal IP skips the resolver and appears in messages as written; resolved addresses appear
  // by their IP.
  if (std::optional<base::Address> ip = base::ParseIP(host)) {
    ip->port = *port;
    addrs.emplace_back(*ip, host);
  } else {
    auto found = resolveHost(ctx, host, deadline);
    if (!found.ok()) return base::Error::Wrap("dial tcp: %w", found.error());
    for (base::Address& a : *found) {
      a.port = *port;
      addrs.emplace_back(a, a.IP());
    }
  }

  base::ContextWakeup wakeup(ctx);
  base::Error first;
  // The first error is the answer. For example, if one address is refused and the next times out,
  // the refusal is returned.
  for (const auto& [addr, text] : addrs) {
    auto s = connectOne(addr, ctx, wakeup, deadline);
    if (s.ok()) return s;
    base::Error err = base::Error::Wrap("dial tcp " + joinHostPort(text, hp->port) + ": %w",
                                        s.error());
    // A limit or the context ends every further attempt as well.
    if (base::IsContextError(s.error()) || s.error().Is(ioTimeout())) return first ? first : err;
    if (!first) first = err;
  }
  // Only the case where the resolver gave no addresses gets here with no error.
  if (!first) return base::Error::New("dial tcp " + std::string(hostport) + ": no usable address");
  return first;
}

}  // namespace pemblet::monitor
