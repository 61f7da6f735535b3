#include "testkit/process.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "base/text.h"
#include "port/port.h"
#include "testkit/fd.h"
#include "testkit/text.h"

namespace testkit {
namespace {

using Clock = std::chrono::steady_clock;
using internal::CloseFd;

constexpr std::size_t kReadChunk = 64 * 1024;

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
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n = ::write(fd, data, size);
  int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

int DecodeStatus(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

std::string Getenv(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

std::string BinaryFrom(const char* variable) {
  const char* v = std::getenv(variable);
  if (v == nullptr || *v == '\0') {
    ADD_FAILURE() << variable << " is not set; run the tests through ctest, which sets it";
    return std::string("/nonexistent/") + variable;
  }
  return v;
}

#ifdef PEMBLET_TEST_EMULATOR
// The ELF machine of the programs this build makes; 0 where unknown.
constexpr std::uint16_t kOwnMachine =
#if defined(__aarch64__)
    EM_AARCH64;
#elif defined(__x86_64__)
    EM_X86_64;
#else
    0;
#endif

// Whether `path` is an ELF executable for this build's own machine.
bool IsOwnMachineElf(const std::string& path) {
  unsigned char head[20] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  if (std::memcmp(head, ELFMAG, SELFMAG) != 0 || head[EI_DATA] != ELFDATA2LSB) return false;
  const auto machine = static_cast<std::uint16_t>(head[18] | (head[19] << 8));
  return kOwnMachine != 0 && machine == kOwnMachine;
}
#endif

// In a cross build the tests themselves run under a user-mode emulator
// (ctest starts them through it), and so must every program of the build
// they start: the kernel cannot run it. Other programs (the shell, scripts)
// are the machine's own and start as they are.
std::vector<std::string> ThroughEmulator(const std::vector<std::string>& argv) {
#ifdef PEMBLET_TEST_EMULATOR
  if (argv[0].find('/') != std::string::npos && IsOwnMachineElf(argv[0])) {
    std::vector<std::string> emulated{PEMBLET_TEST_EMULATOR};
    emulated.insert(emulated.end(), argv.begin(), argv.end());
    return emulated;
  }
#endif
  return argv;
}

}  // namespace

Env BaseEnv() {
  return Env{
      {"PATH", Getenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin")},
      {"HOME", Getenv("HOME", "/")},
      {"LANG", "C.UTF-8"},
  };
}

Process::Process(const std::vector<std::string>& program_argv, const Env& env,
                 std::string stdin_data)
    : pending_in_(std::move(stdin_data)) {
  if (program_argv.empty()) {
    start_error_ = "empty argument list";
    return;
  }
  const std::vector<std::string> argv = ThroughEmulator(program_argv);
  int in[2], out[2], err[2];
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
  int rc = argv[0].find('/') != std::string::npos
               ? ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data())
               : ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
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
  pid_ = pid;
  in_fd_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  for (int fd : {in_fd_, out_fd_, err_fd_}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  pid_fd_ = port::OpenProcessHandle(pid_);
  if (pending_in_.empty()) CloseFd(in_fd_);
}

Process::~Process() {
  if (pid_ > 0 && !exited_) {
    KillGroup();
    Reap(true);
  }
  for (int* fd : {&in_fd_, &out_fd_, &err_fd_, &pid_fd_}) CloseFd(*fd);
}

void Process::KillGroup() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  if (!exited_) ::kill(pid_, SIGKILL);
}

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
    CloseFd(pid_fd_);
  }
  return exited_;
}

bool Process::Signal(int sig) {
  if (pid_ <= 0 || exited_) return false;
  return ::kill(pid_, sig) == 0;
}

bool Process::Pump(Clock::time_point deadline, const std::function<bool()>& done) {
  char buf[kReadChunk];
  while (!done()) {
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
    if (fds.empty() && exited_) return done();
    int timeout = internal::PollTimeout(deadline);
    if (timeout == 0) return done();
    // Without a process handle the child's end is noticed by polling waitpid.
    if (!exited_ && pid_fd_ < 0) timeout = std::min(timeout, 10);
    int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) return done();
    if (n <= 0) continue;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_fd_) {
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

std::optional<std::string> Process::ReadLine(Stream stream, std::chrono::milliseconds limit) {
  std::string& buf = stream == Stream::kOut ? out_ : err_;
  std::size_t& cursor = stream == Stream::kOut ? out_cursor_ : err_cursor_;
  const int& fd = stream == Stream::kOut ? out_fd_ : err_fd_;
  auto deadline = Clock::now() + limit;
  bool found = Pump(deadline, [&] {
    return buf.find('\n', cursor) != std::string::npos || fd < 0;
  });
  std::size_t nl = buf.find('\n', cursor);
  if (nl != std::string::npos) {
    std::string line = buf.substr(cursor, nl - cursor);
    cursor = nl + 1;
    return line;
  }
  if (found && fd < 0 && cursor < buf.size()) {  // a last line without line feed
    std::string line = buf.substr(cursor);
    cursor = buf.size();
    return line;
  }
  return std::nullopt;
}

std::optional<std::string> Process::WaitForLine(Stream stream, std::string_view text,
                                                std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    auto line = ReadLine(stream, left);
    if (!line) return std::nullopt;
    if (line->find(text) != std::string::npos) return line;
  }
}

RunResult Process::Wait(std::chrono::milliseconds limit) {
  RunResult result;
  if (pid_ <= 0) {
    result.status = 127;
    result.err = "testkit: cannot start the child: " + start_error_ + "\n";
    return result;
  }
  auto finished = [&] { return exited_ && out_fd_ < 0 && err_fd_ < 0; };
  if (!Pump(Clock::now() + limit, finished)) {
    if (!exited_) timed_out_ = true;
    // Also ends descendants that kept the output pipes open.
    KillGroup();
    Pump(Clock::now() + std::chrono::seconds(10), finished);
  }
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

void ApplyEnv(Env& env, const std::map<std::string, std::optional<std::string>>& changes,
              std::string_view placeholder, std::string_view value) {
  for (const auto& [name, v] : changes) {
    if (v) {
      env[name] = base::ReplaceAll(*v, placeholder, value);
    } else {
      env.erase(name);
    }
  }
}

std::string PembletBinary() { return BinaryFrom("PEMBLET_BINARY"); }
std::string StandinBinary() { return BinaryFrom("PEMBLET_STANDIN"); }

RunResult RunPemblet(std::string_view command, const std::vector<std::string>& args,
                     const Env& env, std::string stdin_data, std::chrono::seconds limit) {
  std::vector<std::string> argv{PembletBinary(), std::string(command)};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = Run(argv, env, std::move(stdin_data), limit);
  EXPECT_FALSE(r.timed_out) << "pemblet " << command << " outlived its " << limit.count()
                            << " s limit";
  if (auto it = env.find("PEMBLET_API_KEY"); it != env.end()) {
    std::string_view key = it->second;
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    key.remove_prefix(std::min(key.size(), key.find_first_not_of(kSpace)));
    if (std::size_t last = key.find_last_not_of(kSpace); last != std::string_view::npos) {
      key = key.substr(0, last + 1);
    }
    if (!key.empty()) {
      EXPECT_EQ(r.out.find(key), std::string::npos) << "API key in stdout: " << r.out;
      EXPECT_EQ(r.err.find(key), std::string::npos) << "API key in stderr: " << r.err;
    }
  }
  return r;
}

}  // namespace testkit
