// Shared helpers for the tests: child processes with a clean environment,
// loopback peers that refuse, hang or misbehave, and temporary directories.
#ifndef PEMBLET_TESTKIT_TESTKIT_H_
#define PEMBLET_TESTKIT_TESTKIT_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testkit {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// Child processes

// A child's complete environment, name -> value.
using Env = std::map<std::string, std::string>;

// PATH and HOME (taken from this process, with fallbacks) and LANG=C.UTF-8;
// nothing else, in particular no proxy settings.
Env BaseEnv();

struct RunResult {
  // The exit status, or 128 + the signal number when a signal ended the
  // child, or 127 when it could not be started (the reason is in err).
  int status = -1;
  std::string out;
  std::string err;
  bool timed_out = false;  // the child was killed because its limit passed
};

// Runs argv[0] (searched in this process's PATH when it has no "/") with
// exactly `env`, writes `stdin_data` to its standard input and closes it,
// and collects standard output and error separately. The child runs in a
// process group of its own, which is killed when `limit` passes.
RunResult Run(const std::vector<std::string>& argv, const Env& env,
              std::string stdin_data = "", std::chrono::seconds limit = 60s);

// A running child, for programs that keep running until told to stop.
// Waits are bounded: every method that blocks takes a limit.
class Process {
 public:
  enum class Stream { kOut, kErr };

  // Starts the child like Run does; standard input gets `stdin_data` and is
  // then closed.
  Process(const std::vector<std::string>& argv, const Env& env, std::string stdin_data = "");
  // Kills the process group if the child still runs, and reaps it.
  ~Process();

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Started() const { return pid_ > 0; }
  const std::string& StartError() const { return start_error_; }
  pid_t Pid() const { return pid_; }

  // The next complete line (without its line feed) of the stream, or nothing
  // when the stream ends or `limit` passes first.
  std::optional<std::string> ReadLine(Stream stream, std::chrono::milliseconds limit = 30s);
  // Reads lines of the stream until one contains `text`; returns that line.
  std::optional<std::string> WaitForLine(Stream stream, std::string_view text,
                                         std::chrono::milliseconds limit = 30s);

  // Sends `sig` to the child; returns false if that fails.
  bool Signal(int sig);

  // Waits for the child to end (killing its group when `limit` passes) and
  // for both streams to close. `out` and `err` hold everything the child
  // wrote, also what ReadLine and WaitForLine have returned.
  RunResult Wait(std::chrono::milliseconds limit = 60s);

 private:
  // Moves data between the pipes and the buffers until `done` holds, the
  // deadline passes or nothing is left to wait for; returns `done()`.
  bool Pump(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);
  void KillGroup();
  bool Reap(bool block);

  pid_t pid_ = -1;
  std::string start_error_;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int pid_fd_ = -1;
  std::string pending_in_;
  std::size_t in_offset_ = 0;
  std::string out_, err_;
  std::size_t out_cursor_ = 0, err_cursor_ = 0;
  bool exited_ = false;
  int status_ = -1;
  bool timed_out_ = false;
};

// The executables under test, from PEMBLET_BINARY and PEMBLET_STANDIN (set
// by ctest). When unset, the current test fails and a path that does not
// exist is returned.
// `s` with every `from` replaced by `to`.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to);

// Applies a test case's environment changes to `env` (a value sets the
// variable, nothing unsets it), replacing `placeholder` in every value with
// `value`.
void ApplyEnv(Env& env, const std::map<std::string, std::optional<std::string>>& changes,
              std::string_view placeholder, std::string_view value);
// The arguments with `placeholder` replaced by `value` in each.
std::vector<std::string> FillIn(const std::vector<std::string>& args, std::string_view placeholder,
                                std::string_view value);

std::string PembletBinary();
std::string StandinBinary();

// Runs the executable under test with `subcommand` and `args` like Run
// (with a limit of 60 s), and fails the test when the child outlived it or
// when the API key of `env` (PEMBLET_API_KEY without surrounding white
// space) shows in its standard output or error.
RunResult RunPemblet(std::string_view subcommand, const std::vector<std::string>& args,
                     const Env& env, std::string stdin_data = "");

// ---------------------------------------------------------------------------
// Loopback peers

// A port on 127.0.0.1 where nothing listens: connecting is refused.
int RefusedPort();

// A listener on 127.0.0.1 at an ephemeral port that accepts nothing by
// itself: while its backlog has room, connects complete in the kernel. A
// test may accept on fd() itself. Closed when destroyed.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 4096);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int fd() const { return fd_; }
  int Port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }
  // Shuts the socket down, so that a thread blocked in accept on fd() wakes.
  void Shutdown();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A listener on 127.0.0.1 that never accepts; its backlog is filled, so a
// further connect neither completes nor fails until the client gives up.
class BlackholeListener {
 public:
  BlackholeListener();
  ~BlackholeListener();
  BlackholeListener(const BlackholeListener&) = delete;
  BlackholeListener& operator=(const BlackholeListener&) = delete;

  int Port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// One accepted connection, handed to a RawServer handler.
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
// once without replying.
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

// ---------------------------------------------------------------------------
// Files

// The whole content of the file at `path`, or nothing when it cannot be read.
std::optional<std::string> ReadFile(const std::string& path);

// A new directory under $TMPDIR (or /tmp), removed with its contents on
// destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string Join(std::string_view name) const;
  // Writes `content` to Join(name) and returns that path; fails the test on
  // error.
  std::string WriteFile(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

}  // namespace testkit

#endif  // PEMBLET_TESTKIT_TESTKIT_H_
