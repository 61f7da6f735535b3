#include "testkit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace testkit {
namespace {

using Clock = std::chrono::steady_clock;

// Each read takes up to 64 KiB, so a full pipe is drained in a few calls.
constexpr std::size_t kReadChunk = 64 * 1024;

// Resetting to -1 makes a second close a no-op, and -1 is also what Pump and the finished checks
// read as "stream closed".
void CloseFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Milliseconds left for poll, rounded up so a deadline 1.2 ms away waits 2 ms rather than 1, and
// capped at 1,000,000 (about 17 minutes) to fit an int.
int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000 * 1000 ? 1000 * 1000 : static_cast<int>(left);
}

// write() that reports EPIPE instead of raising SIGPIPE, without touching the
// process's signal dispositions: SIGPIPE is blocked in this thread for the
// call, and one that the call raised is taken off the pending set.
ssize_t WriteNoSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was pending before the call is left alone, so only one raised by this write is
  // consumed.
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n = ::write(fd, data, size);
  int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    timespec zero{};
    // A zero timeout takes the pending signal without waiting, retrying only when interrupted.
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // errno is restored because the signal calls above may overwrite it, and callers test it for
  // EAGAIN and EPIPE.
  errno = saved;
  return n;
}

// Uses the shell's convention: exit code 3 gives 3, death by SIGTERM (15) gives 143, and any other
// status gives -1.
int DecodeStatus(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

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
  // Port 0 lets the kernel choose a free port, which getsockname then reads back.
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

std::string Getenv(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

std::string BinaryFrom(const char* variable) {
  const char* v = std::getenv(variable);
  if (v == nullptr || *v == '\0') {
    ADD_FAILURE() << variable << " is not set; run the tests through ctest, which sets it";
    // A path that cannot exist makes the later spawn fail with status 127 instead of running some
    // other program.
    return std::string("/nonexistent/") + variable;
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Child processes

Env BaseEnv() {
  // Only these three variables are set, so nothing else from the test's environment reaches
  // children.
  return Env{
      {"PATH", Getenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin")},
      {"HOME", Getenv("HOME", "/")},
      {"LANG", "C.UTF-8"},
  };
}

// Any failure before the spawn leaves pid_ unset and records start_error_, which Wait reports as
// status 127.
Process::Process(const std::vector<std::string>& argv, const Env& env, std::string stdin_data)
    : pending_in_(std::move(stdin_data)) {
  if (argv.empty()) {
    start_error_ = "empty argument list";
    return;
  }
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps these pipes out of other children; the dup2 onto 0, 1 and 2 in the child gives
  // it copies without that flag.
  if (::pipe2(in, O_CLOEXEC) != 0) {
    start_error_ = std::strerror(errno);
    return;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    start_error_ = std::strerror(errno);
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    start_error_ = std::strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    return;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  // The child starts with no blocked signals, default dispositions for the
  // signals tests use, and a process group of its own.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Process group 0 makes the child's pid its group id, which is what lets KillGroup reach its
  // descendants with kill(-pid).
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // A name containing '/' is used as a path; a bare name is searched along PATH.
  int rc = argv[0].find('/') != std::string::npos
               ? ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data())
               : ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
  // The parent closes the child's ends of the pipes so that stdout and stderr reach end-of-file
  // once the child and every descendant have closed theirs.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    start_error_ = std::strerror(rc);
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return;
  }
  // The parent's ends are made non-blocking below so that Pump can write and read until EAGAIN
  // without stalling on a full or empty pipe.
  pid_ = pid;
  in_fd_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  for (int fd : {in_fd_, out_fd_, err_fd_}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
#ifdef SYS_pidfd_open
  // A pidfd becomes readable when the child exits, letting poll wake on exit; when the call is
  // unavailable or fails, pid_fd_ is negative and Pump falls back to polling waitpid.
  pid_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
#endif
  // With no input, stdin is closed right away so the child reads end-of-input.
  if (pending_in_.empty()) CloseFd(in_fd_);
}

Process::~Process() {
  // A child still running when the Process is destroyed is killed with its group and reaped, so it
  // leaves no zombie or stray descendants.
  if (pid_ > 0 && !exited_) {
    KillGroup();
    Reap(true);
  }
  for (int* fd : {&in_fd_, &out_fd_, &err_fd_, &pid_fd_}) CloseFd(*fd);
}

void Process::KillGroup() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  // The direct kill also reaches the child should it no longer be in its original group; it is
  // skipped once reaped, since the pid may then belong to another process.
  if (!exited_) ::kill(pid_, SIGKILL);
}

// Returns whether the child has exited, caching its decoded status; later calls return the cached
// answer without calling waitpid again.
bool Process::Reap(bool block) {
  if (exited_ || pid_ <= 0) return exited_;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    exited_ = true;
    status_ = DecodeStatus(st);
    // The pidfd is no longer needed once the child is reaped.
    CloseFd(pid_fd_);
  }
  return exited_;
}

bool Process::Signal(int sig) {
  if (pid_ <= 0 || exited_) return false;
  return ::kill(pid_, sig) == 0;
}

// Services all open pipes and the exit notice until `done` holds or the deadline passes, returning
// true when `done` held and otherwise done()'s value when it gave up.
bool Process::Pump(Clock::time_point deadline, const std::function<bool()>& done) {
  char buf[kReadChunk];
  while (!done()) {
    // Without a started child there is nothing to wait for.
    if (pid_ <= 0) return done();
    if (!exited_) Reap(false);
    std::vector<pollfd> fds;
    auto add = [&](int fd, short events) {
      if (fd >= 0) fds.push_back(pollfd{fd, events, 0});
    };
    add(in_fd_, POLLOUT);
    add(out_fd_, POLLIN);
    add(err_fd_, POLLIN);
    if (!exited_) add(pid_fd_, POLLIN);
    // Once the child has exited and every pipe is closed, nothing further can change the state
    // `done` looks at.
    if (fds.empty() && exited_) return done();
    int timeout = Remaining(deadline);
    if (timeout == 0) return done();
    // Without a pidfd the child's end is noticed by polling waitpid.
    if (!exited_ && pid_fd_ < 0) timeout = std::min(timeout, 10);
    int n = ::poll(fds.data(), fds.size(), timeout);
    // EINTR and a poll timeout both loop back, so the deadline is rechecked at the top.
    if (n < 0 && errno != EINTR) return done();
    if (n <= 0) continue;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_fd_) {
        // Writes until the input is used up or the pipe is full; the rest waits for the next
        // POLLOUT.
        while (in_offset_ < pending_in_.size()) {
          ssize_t w = WriteNoSigpipe(in_fd_, pending_in_.data() + in_offset_,
                                     pending_in_.size() - in_offset_);
          if (w > 0) {
            in_offset_ += static_cast<std::size_t>(w);
          } else if (w < 0 && errno == EINTR) {
            continue;
          } else {
            if (w < 0 && errno != EAGAIN) in_offset_ = pending_in_.size();  // EPIPE: not read
            break;
          }
        }
        // Closing stdin after the last byte lets the child see end-of-input.
        if (in_offset_ >= pending_in_.size()) CloseFd(in_fd_);
      } else if (p.fd == out_fd_ || p.fd == err_fd_) {
        int& fd = p.fd == out_fd_ ? out_fd_ : err_fd_;
        std::string& sink = p.fd == out_fd_ ? out_ : err_;
        while (true) {
          ssize_t r = ::read(fd, buf, sizeof buf);
          if (r > 0) {
            sink.append(buf, static_cast<std::size_t>(r));
          } else if (r < 0 && errno == EINTR) {
            continue;
          } else {
            // End-of-file or a real error closes the stream; EAGAIN only means the pipe is empty
            // for now.
            if (r == 0 || errno != EAGAIN) CloseFd(fd);
            break;
          }
        }
      } else if (p.fd == pid_fd_) {
        Reap(false);
      }
    }
  }
  return true;
}

// Returns the next line from the stream without its line feed, advancing a per-stream cursor; the
// text stays in out_ or err_, so Wait's result still holds every line read here.
std::optional<std::string> Process::ReadLine(Stream stream, std::chrono::milliseconds limit) {
  std::string& buf = stream == Stream::kOut ? out_ : err_;
  std::size_t& cursor = stream == Stream::kOut ? out_cursor_ : err_cursor_;
  const int& fd = stream == Stream::kOut ? out_fd_ : err_fd_;
  auto deadline = Clock::now() + limit;
  // Stops pumping once a complete line lies past the cursor or the stream has closed.
  bool found = Pump(deadline, [&] {
    return buf.find('\n', cursor) != std::string::npos || fd < 0;
  });
  std::size_t nl = buf.find('\n', cursor);
  if (nl != std::string::npos) {
    std::string line = buf.substr(cursor, nl - cursor);
    cursor = nl + 1;
    return line;
  }
  // For "a\nb", the second call returns "b" only after stdout closes; a third call finds nothing
  // left and returns nullopt.
  if (found && fd < 0 && cursor < buf.size()) {  // a last line without line feed
    std::string line = buf.substr(cursor);
    cursor = buf.size();
    return line;
  }
  return std::nullopt;
}

// Consumes lines until one contains `text`; skipped lines stay in the final output, and the whole
// search shares one deadline.
std::optional<std::string> Process::WaitForLine(Stream stream, std::string_view text,
                                                std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A zero limit still lets ReadLine return a line already buffered, since Pump checks its
    // condition before looking at the clock.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    auto line = ReadLine(stream, left);
    if (!line) return std::nullopt;
    if (line->find(text) != std::string::npos) return line;
  }
}

RunResult Process::Wait(std::chrono::milliseconds limit) {
  RunResult result;
  // A child that never started reports 127 with the start error on stderr, as a shell does for a
  // missing command.
  if (pid_ <= 0) {
    result.status = 127;
    result.err = "testkit: cannot start the child: " + start_error_ + "\n";
    return result;
  }
  // Done only when the child has been reaped and both output pipes have reached end-of-file.
  auto finished = [&] { return exited_ && out_fd_ < 0 && err_fd_ < 0; };
  if (!Pump(Clock::now() + limit, finished)) {
    // timed_out is set only when the child itself outlived the limit, not when just its
    // descendants kept the pipes open.
    if (!exited_) timed_out_ = true;
    // Also ends descendants that kept the output pipes open.
    KillGroup();
    // After the kill, up to ten more seconds collect the output still buffered in the pipes.
    Pump(Clock::now() + std::chrono::seconds(10), finished);
  }
  // Any pipe still open is closed, and the blocking reap ensures a final status.
  for (int* fd : {&in_fd_, &out_fd_, &err_fd_}) CloseFd(*fd);
  Reap(true);
  result.status = status_;
  result.out = out_;
  result.err = err_;
  result.timed_out = timed_out_;
  return result;
}

RunResult Run(const std::vector<std::string>& argv, const Env& env, std::string stdin_data,
              std::chrono::seconds limit) {
  Process child(argv, env, std::move(stdin_data));
  return child.Wait(limit);
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement containing `from` is not replaced
  // again; "{p}{p}" with "h" gives "hh".
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

void ApplyEnv(Env& env, const std::map<std::string, std::optional<std::string>>& changes,
              std::string_view placeholder, std::string_view value) {
  for (const auto& [name, v] : changes) {
    // A value replaces or adds the variable after filling in the placeholder; nullopt removes it,
    // and removing an absent name does nothing.
    if (v) {
      env[name] = ReplaceAll(*v, placeholder, value);
    } else {
      env.erase(name);
    }
  }
}

std::vector<std::string> FillIn(const std::vector<std::string>& args, std::string_view placeholder,
                                std::string_view value) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const std::string& a : args) out.push_back(ReplaceAll(a, placeholder, value));
  return out;
}

std::string PembletBinary() { return BinaryFrom("PEMBLET_BINARY"); }
std::string StandinBinary() { return BinaryFrom("PEMBLET_STANDIN"); }

RunResult RunPemblet(std::string_view subcommand, const std::vector<std::string>& args,
                     const Env& env, std::string stdin_data) {
  std::vector<std::string> argv{PembletBinary(), std::string(subcommand)};
  argv.insert(argv.end(), args.begin(), args.end());
  // Each run of the command is limited to 60 seconds, and outliving that fails the test.
  RunResult r = Run(argv, env, std::move(stdin_data), 60s);
  EXPECT_FALSE(r.timed_out) << "pemblet " << subcommand << " outlived its limit";
  if (auto it = env.find("PEMBLET_API_KEY"); it != env.end()) {
    const std::string& value = it->second;
    // The key is trimmed of surrounding spaces, tabs and line breaks before the search, so "  k\n"
    // is looked for as "k"; a value of only whitespace is not checked, since an empty key would
    // match any output.
    const size_t first = value.find_first_not_of(" \t\r\n");
    if (first != std::string::npos) {
      const std::string key = value.substr(first, value.find_last_not_of(" \t\r\n") + 1 - first);
      EXPECT_EQ(r.out.find(key), std::string::npos) << "API key in stdout: " << r.out;
      EXPECT_EQ(r.err.find(key), std::string::npos) << "API key in stderr: " << r.err;
    }
  }
  return r;
}

// ---------------------------------------------------------------------------
// Loopback peers

int RefusedPort() {
  // The socket is closed without ever listening, so right after this returns nothing accepts
  // connections on that port; 0 means binding failed.
  int port = 0;
  int fd = BindLoopback(port);
  if (fd < 0) {
    ADD_FAILURE() << "cannot bind 127.0.0.1: " << std::strerror(errno);
    return 0;
  }
  ::close(fd);
  return port;
}

LoopbackListener::LoopbackListener(int backlog) {
  fd_ = BindLoopback(port_);
  // Connections queue in the kernel up to `backlog` without ever being accepted.
  if (fd_ < 0 || ::listen(fd_, backlog) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1: " << std::strerror(errno);
  }
}

LoopbackListener::~LoopbackListener() { CloseFd(fd_); }

void LoopbackListener::Shutdown() {
  // Shutting down the listening socket stops it from taking further connections while the
  // descriptor stays open until destruction.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

BlackholeListener::BlackholeListener() {
  listen_fd_ = BindLoopback(port_);
  // A backlog of 0 keeps the accept queue as short as the kernel allows.
  if (listen_fd_ < 0 || ::listen(listen_fd_, 0) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1: " << std::strerror(errno);
    return;
  }
  // Fill the accept queue with connections that are never accepted. Once it
  // is full, the kernel drops further SYNs and a connect hangs; the first
  // connect that does not complete shows the queue is full.
  sockaddr_in addr = Loopback(port_);
  for (int i = 0; i < 64; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      // A connect still pending after 250 ms, or one that completes with an error, counts as hung.
      rc = ::poll(&p, 1, 250) == 1 ? 0 : -1;
      int so_error = 0;
      socklen_t len = sizeof so_error;
      if (rc == 0 && (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 || so_error != 0)) {
        rc = -1;
      }
    }
    // The first connect that fails to complete means the queue is full; that is the successful end
    // of the constructor.
    if (rc != 0) {
      ::close(fd);
      return;
    }
    fillers_.push_back(fd);
  }
  // Reaching this point means all 64 connects completed without filling the queue.
  ADD_FAILURE() << "the listener's backlog did not fill up";
}

BlackholeListener::~BlackholeListener() {
  for (int fd : fillers_) ::close(fd);
  CloseFd(listen_fd_);
}

bool RawConnection::Write(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; partial sends
    // loop until everything is sent.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A send of zero bytes or an error other than EINTR gives false.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawConnection::WaitForStop(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(*mu_);
  // Returns as soon as the server starts stopping, or after `limit` otherwise; the mutex,
  // condition and flag belong to the server.
  cv_->wait_for(lock, limit, [this] { return *stopping_; });
}

RawServer::RawServer(Handler handler, bool read_request)
    : handler_(std::move(handler)), read_request_(read_request) {
  listen_fd_ = BindLoopback(port_);
  // The wake pipe lets the destructor interrupt the poll in AcceptLoop and in every Serve that is
  // still reading.
  if (listen_fd_ < 0 || ::listen(listen_fd_, 64) != 0 || ::pipe2(wake_fds_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot set up the raw server: " << std::strerror(errno);
    return;
  }
  // The accept thread starts only after every resource it uses is set up.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

RawServer::~RawServer() {
  {
    // Setting the flag and shutting down open connections under the lock means a handler blocked
    // in I/O returns, and a connection accepted afterwards is closed by AcceptLoop.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes every handler sleeping in WaitForStop.
  cv_.notify_all();
  // The wake pipe is never read, so the byte keeps it readable for every poller at once.
  if (wake_fds_[1] >= 0) {
    char c = 'x';
    while (::write(wake_fds_[1], &c, 1) < 0 && errno == EINTR) {
    }
  }
  // The acceptor is joined first because it is what appends to workers_.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& t : workers_) t.join();
  CloseFd(listen_fd_);
  CloseFd(wake_fds_[0]);
  CloseFd(wake_fds_[1]);
}

// Counts connections accepted so far, read under the lock the acceptor updates it with.
std::size_t RawServer::Accepted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return accepted_;
}

void RawServer::AcceptLoop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    // Blocks without a timeout until a connection arrives or the wake pipe is written.
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is retried on the next poll.
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++accepted_;
    open_fds_.push_back(fd);
    // Each connection gets its own worker thread; the fd is listed first so the destructor can
    // shut it down.
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

// Optionally reads one request, then hands the connection to the handler and closes it when the
// handler returns.
void RawServer::Serve(int fd) {
  std::string request;
  if (read_request_) {
    // The head up to the blank line, then a body of its Content-Length.
    auto deadline = Clock::now() + std::chrono::seconds(30);
    // npos means the end of the head has not been seen yet, so the required size is still unknown.
    std::size_t want = std::string::npos;
    char buf[kReadChunk];
    while (want == std::string::npos || request.size() < want) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
      int n = ::poll(fds, 2, Remaining(deadline));
      if (n < 0 && errno == EINTR) continue;
      // Timeout, error, wake-up or the peer closing ends the read; the handler gets whatever had
      // arrived.
      if (n <= 0 || fds[1].revents != 0) break;
      ssize_t r = ::recv(fd, buf, sizeof buf, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      request.append(buf, static_cast<std::size_t>(r));
      if (want == std::string::npos) {
        std::size_t end = request.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        std::size_t length = 0;
        std::string lower = request.substr(0, end);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Matching after "\r\n" skips the request line and header names that merely end in
        // "content-length"; the 17 skipped characters are "\r\n" plus "content-length:", and
        // strtoull skips the spaces after the colon.
        if (std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
          length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
        }
        // A head ending at offset 100 with Content-Length: 5 gives 100 + 4 + 5 = 109 bytes; with
        // no such header the body is empty.
        want = end + 4 + length;
      }
    }
  }
  RawConnection conn(fd, std::move(request), &mu_, &cv_, &stopping_);
  if (handler_) handler_(conn);
  // The fd is removed from the list under the lock before it is closed, so the destructor never
  // shuts down a closed or reused descriptor.
  std::lock_guard<std::mutex> lock(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

// ---------------------------------------------------------------------------
// Files

std::optional<std::string> ReadFile(const std::string& path) {
  // Opened in binary so every byte is kept; an open failure gives nullopt.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  // Only a failed read counts; an empty file gives an empty string.
  if (in.bad()) return std::nullopt;
  return content.str();
}

TempDir::TempDir() {
  // The XXXXXX suffix is filled in by mkdtemp, which creates the directory under $TMPDIR, or /tmp
  // when that is empty or unset.
  std::string tmpl = Getenv("TMPDIR", "/tmp") + "/pemblet-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << tmpl << ": " << std::strerror(errno);
    return;
  }
  // path_ is set only after success, so an empty path marks a directory that was never created.
  path_ = tmpl;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Removal errors are ignored through the error_code overload, so the destructor never throws.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Join(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::WriteFile(std::string_view name, std::string_view content) const {
  std::string path = Join(name);
  // trunc overwrites any existing file of that name.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the data, so the check below sees write errors too.
  out.close();
  // The failure does not stop the test, and the path is returned either way.
  if (!out) ADD_FAILURE() << "cannot write " << path;
  return path;
}

}  // namespace testkit
