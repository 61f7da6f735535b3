// Programs on POSIX systems: this one's path, running others and waiting
// for them, the signals that end them, the limit of open files.
#include "port/port.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <sys/syslimits.h>
#endif

#include "port/posix/internal.h"

extern char** environ;

namespace port {

using internal::OpenPipe;

Failure ExecutablePath(std::string* path) {
#if defined(__linux__)
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {"readlink /proc/self/exe", errno};
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      // Once the file that the program was started from is replaced or
      // removed, the kernel adds this mark to its name. A file that really
      // bears such a name is the running one itself.
      constexpr std::string_view kMark = " (deleted)";
      if (std::string_view(buf).ends_with(kMark)) {
        struct stat running {}, named {};
        const bool real_name = ::stat("/proc/self/exe", &running) == 0 &&
                               ::stat(buf.c_str(), &named) == 0 &&
                               running.st_dev == named.st_dev && running.st_ino == named.st_ino;
        if (!real_name) buf.resize(buf.size() - kMark.size());
      }
      *path = std::move(buf);
      return {};
    }
    buf.resize(buf.size() * 2);
  }
#elif defined(__APPLE__)
  // The path the program was started by, which may hold links, "." or "..".
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return {"_NSGetExecutablePath failed", 0};
  buf.resize(std::strlen(buf.c_str()));
  if (int code = RealPath(buf, path)) return {"realpath " + buf, code};
  return {};
#else
  (void)path;
  return {"executable path not available on this system", 0};
#endif
}

namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// posix_spawn's attribute and file-action objects, destroyed on every way
// out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ok;
  bool attr_ok;
  SpawnSetup() {
    actions_ok = ::posix_spawn_file_actions_init(&actions) == 0;
    attr_ok = ::posix_spawnattr_init(&attr) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok) ::posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) ::posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Failure RunProgram(const std::vector<std::string>& argv, ProgramExit* exit) {
  if (argv.empty()) return {"run: no program named", 0};
  const std::string op = "run " + argv[0];

  int fds[2];
  if (int code = OpenPipe(fds, /*nonblocking=*/false)) return {op, code};
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);

  SpawnSetup setup;
  if (!setup.actions_ok || !setup.attr_ok) return {op, ENOMEM};
  // The pipe's ends are close-on-exec; the copies made on 1 and 2 are not.
  int rc = ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), 2);
  // Whatever another part of the program opened without close-on-exec.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#elif defined(__APPLE__)
  if (rc == 0) rc = ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_CLOEXEC_DEFAULT);
#endif
  if (rc != 0) return {op, rc};

  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  pid_t pid = -1;
  rc = argv[0].find('/') == std::string::npos
           ? ::posix_spawnp(&pid, argv[0].c_str(), &setup.actions, &setup.attr, cargv.data(),
                            environ)
           : ::posix_spawn(&pid, argv[0].c_str(), &setup.actions, &setup.attr, cargv.data(),
                           environ);
  if (rc != 0) return {op, rc};
  write_end.Reset();

  ProgramExit result;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {"wait " + argv[0], errno};
  }
  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  } else {
    result.exit_code = WEXITSTATUS(status);
  }
  *exit = std::move(result);
  return {};
}

std::string SignalName(int signal) {
  const char* name = ::strsignal(signal);
  return name ? name : "signal " + std::to_string(signal);
}

int OpenProcessHandle(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
  (void)pid;
  return -1;
#endif
}

void RaiseOpenFileLimit() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
  rl.rlim_cur = rl.rlim_max;
#if defined(__APPLE__)
  // macOS refuses a soft limit above OPEN_MAX for an unlimited hard limit.
  if (rl.rlim_cur > OPEN_MAX) rl.rlim_cur = OPEN_MAX;
#endif
  setrlimit(RLIMIT_NOFILE, &rl);
}

bool OpenFileLimit(std::uint64_t* limit) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return false;
  *limit = static_cast<std::uint64_t>(rl.rlim_cur);
  return true;
}

}  // namespace port
