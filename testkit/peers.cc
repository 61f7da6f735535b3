#include "testkit/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "testkit/fd.h"
#include "testkit/wait.h"

namespace testkit {
namespace {

using Clock = std::chrono::steady_clock;
using internal::CloseFd;

constexpr std::size_t kReadChunk = 64 * 1024;

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

// Binds a TCP socket to 127.0.0.1 on an ephemeral port; returns the socket
// (or -1) and stores the port.
int BindLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  // Port 0 lets the kernel pick a free port, and getsockname reads back which one it chose.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// Whether /proc/net/tcp shows a socket whose connect to 127.0.0.1:port waits
// for an answer to its SYN.
bool ConnectHangsOn(int port) {
  std::ifstream table("/proc/net/tcp");
  char remote[64];
  unsigned state = 0;
  for (std::string line; std::getline(table, line);) {
    // "  sl  local_address rem_address   st ..."; addresses are hex, the
    // address in network byte order as a host-order word.
    if (std::sscanf(line.c_str(), " %*u: %*s %63s %x", remote, &state) != 2) continue;
    char want[64];
    // The remote field holds the port as four hex digits; for port 443 this is "...:01BB".
    std::snprintf(want, sizeof want, "0100007F:%04X", static_cast<unsigned>(port));
    // State 02 means the connect is still waiting for an answer to its SYN, which shows the
    // listener dropped it.
    if (state == 0x02 /* SYN_SENT */ && std::strcmp(remote, want) == 0) return true;
  }
  return false;
}

}  // namespace

RefusedPort::RefusedPort() {
  // Bound and not listening: the kernel answers a SYN with RST, and no other
  // socket can bind the port while this one holds it.
  fd_ = BindLoopback(port_);
  if (fd_ < 0) ADD_FAILURE() << "cannot bind 127.0.0.1: " << std::strerror(errno);
}

RefusedPort::~RefusedPort() { CloseFd(fd_); }

LoopbackListener::LoopbackListener(int backlog) {
  fd_ = BindLoopback(port_);
  if (fd_ < 0 || ::listen(fd_, backlog) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1: " << std::strerror(errno);
  }
}

LoopbackListener::~LoopbackListener() { CloseFd(fd_); }

void LoopbackListener::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

BlackholeListener::BlackholeListener() {
  listen_fd_ = BindLoopback(port_);
  if (listen_fd_ < 0 || ::listen(listen_fd_, 0) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1: " << std::strerror(errno);
    return;
  }
  // Fill the accept queue with connections that are never accepted. Once it
  // is full, the kernel drops further SYNs and a connect hangs; the first
  // connect that does not complete shows the queue is full.
  sockaddr_in addr = Loopback(port_);
  // Tries at most 64 fillers. A connect that completes within 250 ms is kept; the first one that
  // does not is the success path and returns quietly.
  for (int i = 0; i < 64; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // Becoming writable with SO_ERROR 0 means the handshake finished, so the kernel queued this
      // connection.
      rc = ::poll(&p, 1, 250) == 1 ? 0 : -1;
      int so_error = 0;
      socklen_t len = sizeof so_error;
      if (rc == 0 && (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 || so_error != 0)) {
        rc = -1;
      }
    }
    if (rc != 0) {
      ::close(fd);
      return;
    }
    fillers_.push_back(fd);
  }
  // Reached only when all 64 connects completed, so the queue never filled and connects would not
  // hang.
  ADD_FAILURE() << "the listener's backlog did not fill up";
}

BlackholeListener::~BlackholeListener() {
  for (int fd : fillers_) ::close(fd);
  CloseFd(listen_fd_);
}

bool BlackholeListener::WaitForHangingConnect(std::chrono::milliseconds limit) const {
  return WaitUntil([this] { return ConnectHangsOn(port_); }, limit);
}

// Loops over partial sends. MSG_NOSIGNAL makes a write to a closed peer return an error instead of
// raising SIGPIPE. A return of 0 counts as failure.
bool RawConnection::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Uses the server's mutex, condition and flag, so a handler can hold its connection open until the
// server's destructor starts or the limit passes.
void RawConnection::WaitForStop(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(*mu_);
  cv_->wait_for(lock, limit, [this] { return *stopping_; });
}

RawServer::RawServer(Handler handler, bool read_request)
    : handler_(std::move(handler)), read_request_(read_request) {
  listen_fd_ = BindLoopback(port_);
  // The pipe is the wake-up channel: the destructor writes one byte that nobody reads, so every
  // later poll on its read end sees it at once.
  if (listen_fd_ < 0 || ::listen(listen_fd_, 64) != 0 || ::pipe2(wake_fds_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot set up the raw server: " << std::strerror(errno);
    return;
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// Order matters here. Shutting down the open sockets under the lock makes blocked handler reads
// and writes return. The notify ends WaitForStop, and the pipe byte ends the polls. The acceptor
// is joined before the workers because only it adds to workers_.
RawServer::~RawServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  if (wake_fds_[1] >= 0) {
    char c = 'x';
    while (::write(wake_fds_[1], &c, 1) < 0 && errno == EINTR) {
    }
  }
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& t : workers_) t.join();
  CloseFd(listen_fd_);
  CloseFd(wake_fds_[0]);
  CloseFd(wake_fds_[1]);
}

std::size_t RawServer::Accepted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return accepted_;
}

void RawServer::AcceptLoop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    // Checked under the lock because a connection accepted after the destructor's shutdown pass
    // would otherwise never be shut down.
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++accepted_;
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void RawServer::Serve(int fd) {
  std::string request;
  if (read_request_) {
    // The head up to the blank line, then a body of its Content-Length.
    auto deadline = Clock::now() + std::chrono::seconds(30);
    std::size_t want = std::string::npos;
    char buf[kReadChunk];
    while (want == std::string::npos || request.size() < want) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
      int n = ::poll(fds, 2, internal::PollTimeout(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || fds[1].revents != 0) break;
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      request.append(buf, static_cast<std::size_t>(r));
      // The body length comes from Content-Length, found case-insensitively; 17 is the length of
      // "\r\ncontent-length:". For example, a head ending at 100 with length 12 gives want 116.
      // Without the header, the body counts as empty.
      if (want == std::string::npos) {
        std::size_t end = request.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        std::size_t length = 0;
        std::string lower = request.substr(0, end);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
          length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
        }
        want = end + 4 + length;
      }
    }
  }
  RawConnection conn(fd, std::move(request), &mu_, &cv_, &stopping_);
  if (handler_) handler_(conn);
  // Removed from open_fds_ before closing, so the destructor never shuts down a descriptor number
  // that has been reused.
  std::lock_guard<std::mutex> lock(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

}  // namespace testkit
