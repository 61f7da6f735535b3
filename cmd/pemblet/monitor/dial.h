// TCP connections for the network probes, bounded by a time limit and by a
// cancellation context together: whichever ends first wins, and a cancel
// wakes a waiting connect or handshake at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/wakeup.h"
#include "port/port.h"

namespace pemblet::monitor {

// "host:port", "[v6]:port" -> host (without brackets) and port. Refuses a
// text without a port, with too many colons, or with stray brackets, with
// the text named: `address x: missing port in address`.
struct HostPort {
  std::string host;
  std::string port;
};
base::Result<HostPort> splitHostPort(std::string_view hostport);

// An open socket, closed when destroyed. Move-only; one thread at a time.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  int fd() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Waits until fd is ready for `what`, the context ends, or `deadline`
// passes. Returns null when ready, the context's error, or the time-out
// error ("i/o timeout").
base::Error waitReady(int fd, port::Ready what, const base::Context& ctx,
                      const base::ContextWakeup& wakeup, std::optional<base::TimePoint> deadline);

// The sentinel error of a limit that passed: "i/o timeout".
const base::Error& ioTimeout();

// Opens a TCP connection to "host:port". A host name is looked up first;
// its addresses are tried in order until one connects. Lookup and connect
// are bounded by `deadline` (if any) and by the context. Errors read
// `dial tcp 127.0.0.1:1: connect: Connection refused`,
// `dial tcp 127.0.0.1:1: i/o timeout` or wrap the context's error.
base::Result<Socket> dialTCP(const base::Context& ctx, std::string_view hostport,
                             std::optional<base::TimePoint> deadline);

// now + timeout, or nothing when timeout is zero or less or too far away.
std::optional<base::TimePoint> deadlineAfter(base::Duration timeout);

}  // namespace pemblet::monitor
