// Loopback peers for tests: a port that refuses, listeners that never
// accept, and a server that answers with whatever bytes a test chooses. All
// of them live on 127.0.0.1 only.
#ifndef PEMBLET_TESTKIT_PEERS_H_
#define PEMBLET_TESTKIT_PEERS_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testkit {

using namespace std::chrono_literals;

// A port on 127.0.0.1 where nothing listens: a connect is refused (RST). The
// port stays bound, without listening, for the object's life, so no other
// test (ctest -j) can take it meanwhile. Not for use across threads.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;

  int Port() const { return port_; }
  // "127.0.0.1:PORT"
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // "http://127.0.0.1:PORT"
  std::string URL() const { return "http://" + Address(); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A listening socket on 127.0.0.1 that nothing accepts on unless its owner
// does (on fd()): while its backlog has room, connects complete in the
// kernel. Not for use across threads, except that the owner's threads may
// use fd() and Shutdown().
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 4096);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int fd() const { return fd_; }
  int Port() const { return port_; }
  // "127.0.0.1:PORT"
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Shuts the socket down, so that a thread blocked in accept on fd() wakes.
  void Shutdown();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A listener on 127.0.0.1 that never accepts; its backlog is filled, so a
// further connect neither completes nor fails until the client gives up.
// Not for use across threads.
class BlackholeListener {
 public:
  BlackholeListener();
  ~BlackholeListener();
  BlackholeListener(const BlackholeListener&) = delete;
  BlackholeListener& operator=(const BlackholeListener&) = delete;

  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Waits until a connect to the port hangs (its SYN sent, unanswered), so
  // that what happens to a waiting connect can be tested; false when none
  // does within `limit`.
  bool WaitForHangingConnect(std::chrono::milliseconds limit = 30s) const;

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// One accepted connection, handed to a RawServer handler; used by that
// handler's thread only.
class RawConnection {
 public:
  int fd() const { return fd_; }
  // The request head and body, when the server was asked to read them.
  const std::string& request() const { return request_; }
  // Writes all of `data`; false when the peer has gone. Never raises SIGPIPE.
  bool Write(std::string_view data);
  // Blocks until the server stops (or `limit` passes): a peer that accepted
  // the connection and never answers.
  void WaitForStop(std::chrono::milliseconds limit = 60s);

 private:
  friend class RawServer;
  RawConnection(int fd, std::string request, std::mutex* mu, std::condition_variable* cv,
                const bool* stopping)
      : fd_(fd), request_(std::move(request)), mu_(mu), cv_(cv), stopping_(stopping) {}
  int fd_;
  std::string request_;
  std::mutex* mu_;
  std::condition_variable* cv_;
  const bool* stopping_;
};

// Accepts connections on 127.0.0.1 and runs the handler for each on a thread
// of its own; the connection is closed when the handler returns. With
// `read_request`, the request head (up to the blank line) and a body of its
// Content-Length are read first. An empty handler closes the connection at
// once without replying. Port, URL and Accepted may be called from any
// thread.
class RawServer {
 public:
  using Handler = std::function<void(RawConnection&)>;

  explicit RawServer(Handler handler, bool read_request = true);
  ~RawServer();  // stops: wakes waiting handlers, shuts connections, joins
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const { return port_; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Connections accepted so far.
  std::size_t Accepted() const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  Handler handler_;
  bool read_request_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::size_t accepted_ = 0;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace testkit

#endif  // PEMBLET_TESTKIT_PEERS_H_
