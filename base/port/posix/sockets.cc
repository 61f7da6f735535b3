// Sockets, wake-ups, waits on descriptors and name lookup on POSIX systems.
#include "port/port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#if defined(__linux__)
#include <sys/epoll.h>
#include <sys/eventfd.h>
#endif

#include <algorithm>
#include <vector>

// After the system's socket headers, which it uses.
#include "port/posix/internal.h"
#include "port/socket_address.h"

namespace port {

using internal::OpenPipe;

// ---------------------------------------------------------------- descriptors

int OpenStreamSocket(bool ipv6, int* fd) {
  // ipv6 picks the family; the socket is TCP, non-blocking and close-on-exec.
  const int family = ipv6 ? AF_INET6 : AF_INET;
#if defined(__APPLE__)
  const int s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s < 0) return errno;
  // Here the flags are set after socket rather than passed to it. On failure the socket is closed
  // and only errno is returned, so fd is written only on success.
  if (::fcntl(s, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(s, F_SETFL, O_NONBLOCK) != 0) {
    const int code = errno;
    ::close(s);
    return code;
  }
#else
  const int s = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) return errno;
#endif
  *fd = s;
  return 0;
}

int StartConnect(int fd, const SocketAddress& addr) {
  // Zeroed storage leaves fields that are not set, such as sin6_flowinfo, at 0.
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (addr.ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(addr.port);
    // addr.bytes holds the address in network order: all 16 bytes for IPv6, the first 4 for IPv4.
    std::memcpy(&in6->sin6_addr, addr.bytes.data(), 16);
    in6->sin6_scope_id = addr.scope_id;
    // len must match the family's struct, not sizeof ss.
    len = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&ss);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(addr.port);
    std::memcpy(&in4->sin_addr, addr.bytes.data(), 4);
    len = sizeof *in4;
  }
  // 0 means connected at once; otherwise errno is returned, typically EINPROGRESS for the
  // non-blocking sockets that OpenStreamSocket makes.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&ss), len) == 0) return 0;
  // Interrupted, the connect goes on by itself: wait for it as for one
  // under way.
  return errno == EINTR ? EINPROGRESS : errno;
}

// After a pending connect, SO_ERROR holds its outcome: 0 on success or the error code. If
// getsockopt itself fails, its own errno is returned instead.
int ConnectError(int fd) {
  int soerr = 0;
  socklen_t len = sizeof soerr;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) return errno;
  return soerr;
}

void CloseSocket(int fd) { ::close(fd); }

// On Linux one eventfd serves as both ends, so read_fd equals write_fd; elsewhere a non-blocking
// pipe gives two descriptors.
int OpenWakeup(int* read_fd, int* write_fd) {
#if defined(__linux__)
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return errno;
  *read_fd = *write_fd = fd;
  return 0;
#else
  int fds[2];
  if (int code = OpenPipe(fds, /*nonblocking=*/true)) return code;
  *read_fd = fds[0];
  *write_fd = fds[1];
  return 0;
#endif
}

void Wake(int write_fd) {
  // Eight bytes, the size an eventfd write needs; an eventfd adds 1 to its counter, while a pipe
  // just receives eight more bytes.
  const std::uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(write_fd, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
  // EAGAIN: full, so a wake-up is pending already.
}

void CloseWakeup(int read_fd, int write_fd) {
  if (read_fd >= 0) ::close(read_fd);
  // With an eventfd both arguments are the same descriptor, and it is closed only once.
  if (write_fd >= 0 && write_fd != read_fd) ::close(write_fd);
}

int WaitReady(int fd, Ready what, int wake_fd, int timeout_ms, Waited* waited) {
  // Slot 1 holds the wake descriptor; with wake_fd below 0, only slot 0 is polled.
  pollfd fds[2] = {{fd, static_cast<short>(what == Ready::kRead ? POLLIN : POLLOUT), 0},
                   {wake_fd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;  // the caller's limits are coarse
    if (n < 0) return errno;
    // 0 means the timeout passed. Any revents on fd, including POLLERR or POLLHUP, counts as
    // ready, and this wins when the wake descriptor fired too.
    if (n == 0) {
      *waited = Waited::kTimedOut;
    } else if (fds[0].revents != 0) {
      *waited = Waited::kReady;
    } else {
      *waited = Waited::kWoken;
    }
    return 0;
  }
}

#if defined(__linux__)

// epoll needs no state besides fd_, so Polled is empty here.
struct EventSet::Polled {};

EventSet::EventSet() = default;

EventSet::~EventSet() {
  if (fd_ >= 0) ::close(fd_);
}

int EventSet::Open() {
  // fd_ is the epoll descriptor; Open must come before Watch or Wait.
  fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  return fd_ < 0 ? errno : 0;
}

int EventSet::Watch(int fd, bool read, bool write) {
  // Asking for neither read nor write removes fd from the set.
  if (!read && !write) {
    // A descriptor already closed has left the set by itself.
    if (::epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr) != 0 && errno != ENOENT && errno != EBADF) {
      return errno;
    }
    return 0;
  }
  epoll_event ev{};
  // Without EPOLLET, events are level-triggered: a descriptor is reported again while it stays
  // ready.
  ev.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
  ev.data.fd = fd;
  // MOD first, then ADD on ENOENT, so one call both adds new descriptors and changes watched ones.
  if (::epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &ev) == 0) return 0;
  if (errno != ENOENT) return errno;
  return ::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &ev) == 0 ? 0 : errno;
}

int EventSet::Wait(int timeout_ms, std::size_t max, std::vector<Event>* out) {
  out->clear();
  epoll_event evs[256];
  // max is clamped to 1..256, the size of evs: max 0 still asks for one event, and max 1000 gets
  // at most 256.
  const int room = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(max, 1), 256));
  const int n = ::epoll_wait(fd_, evs, room, timeout_ms);
  // An interrupted wait returns 0 with out empty, as if it had timed out.
  if (n < 0) return errno == EINTR ? 0 : errno;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t e = evs[i].events;
    // A hang-up counts as readable and as an error, so a reader sees either end of file or the
    // failure.
    out->push_back({evs[i].data.fd, (e & (EPOLLIN | EPOLLHUP)) != 0, (e & EPOLLOUT) != 0,
                    (e & (EPOLLERR | EPOLLHUP)) != 0});
  }
  return 0;
}

#else

// Without epoll, the set is the list of pollfd entries handed whole to poll.
struct EventSet::Polled {
  std::vector<pollfd> fds;
};

EventSet::EventSet() = default;
EventSet::~EventSet() = default;

int EventSet::Open() {
  // Watch and Wait dereference polled_, so Open must come first.
  polled_ = std::make_unique<Polled>();
  return 0;
}

int EventSet::Watch(int fd, bool read, bool write) {
  auto& fds = polled_->fds;
  // A linear search by descriptor; each fd appears at most once, since Watch updates an existing
  // entry in place.
  auto it = std::find_if(fds.begin(), fds.end(), [fd](const pollfd& p) { return p.fd == fd; });
  if (!read && !write) {
    if (it != fds.end()) fds.erase(it);
    return 0;
  }
  const short want = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
  if (it != fds.end()) {
    it->events = want;
  } else {
    fds.push_back({fd, want, 0});
  }
  return 0;
}

int EventSet::Wait(int timeout_ms, std::size_t max, std::vector<Event>* out) {
  out->clear();
  auto& fds = polled_->fds;
  // Each call passes the whole list, so the cost grows with the number of watched descriptors.
  const int n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout_ms);
  if (n < 0) return errno == EINTR ? 0 : errno;
  for (const pollfd& p : fds) {
    if (p.revents == 0) continue;
    // Events past max are left unreported this round; poll reports them again on the next call
    // while they stay ready.
    if (out->size() >= max) break;
    out->push_back({p.fd, (p.revents & (POLLIN | POLLHUP)) != 0, (p.revents & POLLOUT) != 0,
                    (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0});
  }
  return 0;
}

#endif

// POSIX makes pipe writes of up to PIPE_BUF bytes atomic.
std::size_t PipeAtomicWrite() { return PIPE_BUF; }

// A single write: a short count is returned as it came, and only EINTR is retried.
int WriteSome(int fd, std::string_view data, std::size_t* written) {
  for (;;) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      *written = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

// got of 0 means end of file; EAGAIN from a non-blocking descriptor comes back as an error code.
int ReadSome(int fd, void* buf, std::size_t size, std::size_t* got) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

// ---------------------------------------------------------------- names

bool ParseAddress(const std::string& text, SocketAddress* out) {
  // Tried first as dotted IPv4, then as IPv6 with an optional %zone suffix.
  SocketAddress a;
  if (::inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) {
    *out = a;
    return true;
  }
  const std::size_t pct = text.find('%');
  // Only the part before % is parsed as IPv6; for example, fe80::1%eth0 parses as fe80::1.
  if (::inet_pton(AF_INET6, text.substr(0, pct).c_str(), a.bytes.data()) != 1) return false;
  a.ipv6 = true;
  if (pct != std::string::npos) {
    // The zone: the resolver maps an interface's name to its index.
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* res = nullptr;
    // getaddrinfo gets the whole text including the zone, since it resolves the name; an unknown
    // zone fails the parse.
    if (::getaddrinfo(text.c_str(), nullptr, &hints, &res) != 0) return false;
    a.scope_id = reinterpret_cast<const sockaddr_in6*>(res->ai_addr)->sin6_scope_id;
    ::freeaddrinfo(res);
  }
  *out = a;
  return true;
}

bool ParseIPv4Parts(const std::string& text, SocketAddress* out) {
  in_addr in{};
  // inet_aton also accepts the shorter and numeric-base forms, such as 127.1 for 127.0.0.1.
  if (::inet_aton(text.c_str(), &in) == 0) return false;
  SocketAddress a;
  std::memcpy(a.bytes.data(), &in, 4);
  *out = a;
  return true;
}

std::string AddressText(const SocketAddress& addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  // An address that inet_ntop rejects gives an empty string.
  if (::inet_ntop(addr.ipv6 ? AF_INET6 : AF_INET, addr.bytes.data(), buf, sizeof buf) == nullptr) {
    return std::string();
  }
  return buf;
}

Failure LookupHost(const std::string& host, const std::string& service,
                   std::vector<SocketAddress>* out) {
  addrinfo hints{};
  // AF_UNSPEC asks for IPv4 and IPv6 alike; SOCK_STREAM keeps one entry per address rather than
  // one per socket type.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // An empty service becomes null, so no port is looked up.
  const int rc = ::getaddrinfo(host.c_str(), service.empty() ? nullptr : service.c_str(), &hints,
                               &list);
  if (rc != 0) {
    // EAI_SYSTEM means the cause is in errno; otherwise gai_strerror's text goes into the call
    // with code 0.
    if (rc == EAI_SYSTEM && errno != 0) return {"lookup " + host, errno};
    return {"lookup " + host + ": " + ::gai_strerror(rc), 0};
  }
  // The list is freed only after AppendAddresses has used it.
  internal::AppendAddresses(list, out);
  ::freeaddrinfo(list);
  return {};
}

}  // namespace port
