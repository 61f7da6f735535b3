// The platform unit on POSIX systems; sections marked per system where the
// C library or kernel differ.
#include "port/port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <locale.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wctype.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__linux__)
#include <sys/eventfd.h>
#include <sys/random.h>
#endif
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <mach/mach.h>
#include <sys/random.h>
#include <sys/sysctl.h>
#include <sys/syslimits.h>
#endif

// After the system's socket headers, which it uses.
#include "port/socket_address.h"

extern char** environ;

namespace port {

// ---------------------------------------------------------------- C library

std::string ErrnoText(int code) {
  char buf[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  // The GNU form may return a static string instead of filling buf.
  return strerror_r(code, buf, sizeof buf);
#else
  if (strerror_r(code, buf, sizeof buf) != 0) return "errno " + std::to_string(code);
  return buf;
#endif
}

bool LocalTime(std::time_t t, std::tm* tm, long* utc_offset) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return false;
  *tm = local;
  *utc_offset = local.tm_gmtoff;  // glibc, musl and the BSDs all have it
  return true;
}

bool UtcTime(std::time_t t, std::tm* tm) {
  std::tm utc{};
  if (gmtime_r(&t, &utc) == nullptr) return false;
  *tm = utc;
  return true;
}

char32_t ToLowerRune(char32_t c) {
  // The built-in UTF-8 locale, made at the first call (loading it maps some
  // 150 KB of locale tables), never freed, and safe to use from several
  // threads. Null if unavailable.
  static const locale_t kUtf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (kUtf8 == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), kUtf8));
}

int SecureRandom(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t filled = 0;
  while (filled < n) {
#if defined(__linux__)
    // getrandom may return fewer bytes than asked for (above 256 bytes, or
    // when a signal arrives), and fails with EINTR if interrupted before
    // anything was copied.
    const ssize_t got = getrandom(p + filled, n - filled, 0);
#else
    // getentropy gives at most 256 bytes a call.
    const std::size_t want = n - filled < 256 ? n - filled : 256;
    const ssize_t got = getentropy(p + filled, want) == 0 ? static_cast<ssize_t>(want) : -1;
#endif
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    filled += static_cast<std::size_t>(got);
  }
  return 0;
}

// ---------------------------------------------------------------- files

int StatFile(const std::string& path, FileTimes* out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
#if defined(__APPLE__)
  const timespec mtime = st.st_mtimespec;
#else
  const timespec mtime = st.st_mtim;
#endif
  out->is_directory = S_ISDIR(st.st_mode);
  out->modified_sec = static_cast<std::int64_t>(mtime.tv_sec);
  out->modified_nsec = static_cast<std::int64_t>(mtime.tv_nsec);
  return 0;
}

int RealPath(const std::string& path, std::string* resolved) {
  char* p = ::realpath(path.c_str(), nullptr);
  if (p == nullptr) return errno;
  *resolved = p;
  std::free(p);
  return 0;
}

Failure SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {"open " + dir, errno};
  Failure failure;
  if (::fsync(fd) != 0) failure = {"fsync " + dir, errno};
  ::close(fd);
  return failure;
}

namespace {

// Creates `tmp` anew for writing, mode 0600, never opening what stands
// there (a link included): a leftover of a killed writer is removed first.
int CreateTemporary(const std::string& tmp) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int tries = 0;; ++tries) {
    const int fd = ::open(tmp.c_str(), flags, 0600);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EEXIST || tries > 0 || ::unlink(tmp.c_str()) != 0) return -1;
  }
}

}  // namespace

Failure ReplaceFile(const std::string& path, std::string_view data, unsigned mode) {
  const size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const std::string tmp = path.substr(0, name_at) + "." + path.substr(name_at) + ".tmp";
  const int fd = CreateTemporary(tmp);
  if (fd < 0) return {"open " + tmp, errno};
  Failure failure;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = {"write " + tmp, errno};
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (!failure && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) failure = {"chmod " + tmp, errno};
  if (!failure && ::fsync(fd) != 0) failure = {"fsync " + tmp, errno};
  if (::close(fd) != 0 && !failure) failure = {"close " + tmp, errno};
  if (!failure && ::rename(tmp.c_str(), path.c_str()) != 0) {
    failure = {"rename " + tmp + " " + path, errno};
  }
  if (failure) {
    ::unlink(tmp.c_str());
    return failure;
  }
  return SyncDirectory(dir);
}

int CreateExclusive(const std::string& path, int* fd) {
  for (;;) {
    const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (f >= 0) {
      *fd = f;
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int SyncFile(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int CloseFile(int fd) {
  // After close fails the descriptor is gone all the same; never retried.
  return ::close(fd) == 0 ? 0 : errno;
}

int ModeOf(const std::string& path, FileMode* mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  *mode = static_cast<FileMode>(st.st_mode & 07777);
  return 0;
}

int SetMode(const std::string& path, FileMode mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int LinkFile(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RemovePath(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return 0;
  const int unlink_errno = errno;
  if (unlink_errno == ENOENT) return ENOENT;
  // unlink refuses directories (EISDIR on Linux, EPERM elsewhere); an empty
  // directory goes with rmdir. Report the error that fits what stands there.
  if (::rmdir(path.c_str()) == 0) return 0;
  const int rmdir_errno = errno;
  return rmdir_errno == ENOTDIR ? unlink_errno : rmdir_errno;
}

int TryLockFile(const std::string& path, int* fd) {
  for (;;) {
    const int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    int rc;
    do {
      rc = ::flock(f, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int code = errno;
      ::close(f);
      if (code != EWOULDBLOCK) return code;
      *fd = -1;
      return 0;
    }
    // The holder before this one removes the file before it lets go: a
    // lock on a file that no longer stands at `path` guards nothing.
    struct stat held {}, named {};
    if (::fstat(f, &held) != 0) {
      const int code = errno;
      ::close(f);
      return code;
    }
    const int code = ::stat(path.c_str(), &named) == 0 ? 0 : errno;
    if (code == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      *fd = f;
      return 0;
    }
    ::close(f);
    if (code != 0 && code != ENOENT) return code;
  }
}

void UnlockFile(const std::string& path, int fd) {
  ::unlink(path.c_str());
  ::close(fd);
}

// ---------------------------------------------------------------- descriptors

namespace {

// A pipe whose ends are close-on-exec, and non-blocking when asked. macOS
// has no pipe2: there the flags follow at once, and a program that another
// thread starts in between may inherit the ends (RunProgram's children do
// not: they get only what they are given).
int OpenPipe(int fds[2], bool nonblocking) {
#if defined(__APPLE__)
  if (::pipe(fds) != 0) return errno;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0 ||
        (nonblocking && ::fcntl(fds[i], F_SETFL, O_NONBLOCK) != 0)) {
      const int code = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      return code;
    }
  }
  return 0;
#else
  return ::pipe2(fds, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0)) == 0 ? 0 : errno;
#endif
}

}  // namespace

int OpenStreamSocket(bool ipv6, int* fd) {
  const int family = ipv6 ? AF_INET6 : AF_INET;
#if defined(__APPLE__)
  const int s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s < 0) return errno;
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
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (addr.ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(addr.port);
    std::memcpy(&in6->sin6_addr, addr.bytes.data(), 16);
    in6->sin6_scope_id = addr.scope_id;
    len = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&ss);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(addr.port);
    std::memcpy(&in4->sin_addr, addr.bytes.data(), 4);
    len = sizeof *in4;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&ss), len) == 0) return 0;
  // Interrupted, the connect goes on by itself: wait for it as for one
  // under way.
  return errno == EINTR ? EINPROGRESS : errno;
}

int ConnectError(int fd) {
  int soerr = 0;
  socklen_t len = sizeof soerr;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) return errno;
  return soerr;
}

void CloseSocket(int fd) { ::close(fd); }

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
  const std::uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(write_fd, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
  // EAGAIN: full, so a wake-up is pending already.
}

void CloseWakeup(int read_fd, int write_fd) {
  if (read_fd >= 0) ::close(read_fd);
  if (write_fd >= 0 && write_fd != read_fd) ::close(write_fd);
}

int WaitReady(int fd, Ready what, int wake_fd, int timeout_ms, Waited* waited) {
  pollfd fds[2] = {{fd, static_cast<short>(what == Ready::kRead ? POLLIN : POLLOUT), 0},
                   {wake_fd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;  // the caller's limits are coarse
    if (n < 0) return errno;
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

std::size_t PipeAtomicWrite() { return PIPE_BUF; }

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

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

// ---------------------------------------------------------------- names

bool ParseAddress(const std::string& text, SocketAddress* out) {
  SocketAddress a;
  if (::inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) {
    *out = a;
    return true;
  }
  const std::size_t pct = text.find('%');
  if (::inet_pton(AF_INET6, text.substr(0, pct).c_str(), a.bytes.data()) != 1) return false;
  a.ipv6 = true;
  if (pct != std::string::npos) {
    // The zone: the resolver maps an interface's name to its index.
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* res = nullptr;
    if (::getaddrinfo(text.c_str(), nullptr, &hints, &res) != 0) return false;
    a.scope_id = reinterpret_cast<const sockaddr_in6*>(res->ai_addr)->sin6_scope_id;
    ::freeaddrinfo(res);
  }
  *out = a;
  return true;
}

bool ParseIPv4Parts(const std::string& text, SocketAddress* out) {
  in_addr in{};
  if (::inet_aton(text.c_str(), &in) == 0) return false;
  SocketAddress a;
  std::memcpy(a.bytes.data(), &in, 4);
  *out = a;
  return true;
}

std::string AddressText(const SocketAddress& addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(addr.ipv6 ? AF_INET6 : AF_INET, addr.bytes.data(), buf, sizeof buf) == nullptr) {
    return std::string();
  }
  return buf;
}

Failure LookupHost(const std::string& host, const std::string& service,
                   std::vector<SocketAddress>* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), service.empty() ? nullptr : service.c_str(), &hints,
                               &list);
  if (rc != 0) {
    if (rc == EAI_SYSTEM && errno != 0) return {"lookup " + host, errno};
    return {"lookup " + host + ": " + ::gai_strerror(rc), 0};
  }
  internal::AppendAddresses(list, out);
  ::freeaddrinfo(list);
  return {};
}

// ---------------------------------------------------------------- programs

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

// ---------------------------------------------------------------- threads

struct Thread::State {
  pthread_t id;
};

namespace {

extern "C" void* RunThread(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

int Thread::Start(std::function<void()> fn, const Options& options) {
  if (joinable()) return EBUSY;
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return rc;
  if (options.stack_size != 0) {
    // Below the system's least the request would fail; round up to it.
    std::size_t size = options.stack_size;
    if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
    if (int rc = pthread_attr_setstacksize(&attr, size); rc != 0) {
      pthread_attr_destroy(&attr);
      return rc;
    }
  }
  // The new thread inherits the mask in force when it is created.
  sigset_t all, old;
  if (options.block_signals) {
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
  }
  auto* arg = new std::function<void()>(std::move(fn));
  pthread_t id;
  const int rc = pthread_create(&id, &attr, &RunThread, arg);
  if (options.block_signals) pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return rc;
  }
  state_ = new State{id};
  return 0;
}

void Thread::Join() {
  if (!state_) return;
  pthread_join(state_->id, nullptr);
  delete state_;
  state_ = nullptr;
}

void Thread::Detach() {
  if (!state_) return;
  pthread_detach(state_->id);
  delete state_;
  state_ = nullptr;
}

// ---------------------------------------------------------------- stop requests

namespace {

// The pipe from the handler to Wait. It is made once and kept for the life
// of the process: a handler still running on another thread while a
// StopRequests goes away then never writes to a closed (or reused)
// descriptor. Both ends are non-blocking, so the handler never waits.
int g_stop_pipe[2] = {-1, -1};
std::once_flag g_stop_pipe_once;
int g_stop_pipe_errno = 0;
// Whether a StopRequests is alive.
std::atomic<bool> g_stop_active{false};
// Whether the handler should pass signals on; cleared before the actions
// are put back.
std::atomic<bool> g_stop_forward{false};
// The byte that Wake writes; signal numbers are never 0.
constexpr unsigned char kWakeByte = 0;

static_assert(SIGINT == kInterruptSignal && SIGTERM == kTerminateSignal);

extern "C" void OnStopSignal(int signo) {
  const int saved = errno;
  if (g_stop_forward.load()) {
    const unsigned char b = static_cast<unsigned char>(signo);
    // A full pipe already holds a wake-up; losing this byte loses nothing.
    [[maybe_unused]] ssize_t n = ::write(g_stop_pipe[1], &b, 1);
  }
  errno = saved;
}

void MakeStopPipe() {
  int fds[2];
  if (int code = OpenPipe(fds, /*nonblocking=*/true)) {
    g_stop_pipe_errno = code;
    return;
  }
  g_stop_pipe[0] = fds[0];
  g_stop_pipe[1] = fds[1];
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

struct StopRequests::Saved {
  sigset_t old_mask{};
  struct sigaction old_int {};
  struct sigaction old_term {};
  bool int_caught = false;
  bool term_caught = false;
  bool waiter_open = false;  // whether Wait opened the signals in its thread
};

StopRequests::StopRequests(std::unique_ptr<Saved> saved) : saved_(std::move(saved)) {}

Failure StopRequests::Catch(std::unique_ptr<StopRequests>* out) {
  std::call_once(g_stop_pipe_once, MakeStopPipe);
  if (g_stop_pipe[0] < 0) return {"pipe", g_stop_pipe_errno};
  bool expected = false;
  if (!g_stop_active.compare_exchange_strong(expected, true)) {
    return {"stop requests are already being caught", 0};
  }
  // Bytes of an earlier run that nobody read must not stop this one.
  unsigned char buf[64];
  while (::read(g_stop_pipe[0], buf, sizeof buf) > 0) {
  }

  std::unique_ptr<StopRequests> r(new StopRequests(std::make_unique<Saved>()));
  const sigset_t set = StopSet();
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, &r->saved_->old_mask); rc != 0) {
    g_stop_active = false;
    return {"pthread_sigmask", rc};
  }
  struct sigaction act {};
  act.sa_handler = OnStopSignal;
  sigemptyset(&act.sa_mask);
  act.sa_flags = SA_RESTART;
  g_stop_forward = true;
  // On failure the destructor undoes what was done.
  if (::sigaction(SIGINT, &act, &r->saved_->old_int) != 0) return {"sigaction", errno};
  r->saved_->int_caught = true;
  if (::sigaction(SIGTERM, &act, &r->saved_->old_term) != 0) return {"sigaction", errno};
  r->saved_->term_caught = true;
  *out = std::move(r);
  return {};
}

int StopRequests::Wait() {
  if (!saved_->waiter_open) {
    // This thread takes the signals: it is the one that leaves them open.
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    saved_->waiter_open = true;
  }
  for (;;) {
    unsigned char b = 0;
    const ssize_t n = ::read(g_stop_pipe[0], &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return 0;
    pollfd pfd{g_stop_pipe[0], POLLIN, 0};
    if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return 0;
  }
}

void StopRequests::Wake() {
  for (;;) {
    if (::write(g_stop_pipe[1], &kWakeByte, 1) == 1) return;
    if (errno == EAGAIN) {
      pollfd pfd{g_stop_pipe[1], POLLOUT, 0};
      ::poll(&pfd, 1, -1);
    } else if (errno != EINTR) {
      return;
    }
  }
}

StopRequests::~StopRequests() {
  // Back to the previous actions first, so that no new handler starts;
  // then the mask opens: a signal that arrives from here on is handled as
  // before Catch.
  g_stop_forward = false;
  if (saved_->term_caught) ::sigaction(SIGTERM, &saved_->old_term, nullptr);
  if (saved_->int_caught) ::sigaction(SIGINT, &saved_->old_int, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved_->old_mask, nullptr);
  g_stop_active = false;
}

// ---------------------------------------------------------------- this machine

Failure DiskUsage(const std::string& path, DiskSpace* out) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return {"statvfs " + path, errno};
  *out = DiskSpaceOfBlocks(vfs.f_blocks, vfs.f_bfree, vfs.f_bavail,
                           vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize);
  return {};
}

#if defined(__linux__)
namespace {

// The whole of a small file of the kernel's (/proc), or a Failure.
Failure ReadProcFile(const char* path, std::string* out) {
  FILE* f = std::fopen(path, "re");
  if (!f) return {std::string("open ") + path, errno};
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out->size() < (1u << 20)) {
    out->append(buf, n);
  }
  const bool failed = std::ferror(f) != 0;
  const int code = errno;
  std::fclose(f);
  if (failed) return {std::string("read ") + path, code};
  return {};
}

}  // namespace
#endif

Failure MemoryUsage(MemoryUse* out) {
#if defined(__linux__)
  std::string text;
  if (Failure f = ReadProcFile("/proc/meminfo", &text)) return f;
  return ParseMemInfo(text, out);
#elif defined(__APPLE__)
  uint64_t total = 0;
  size_t size = sizeof total;
  if (sysctlbyname("hw.memsize", &total, &size, nullptr, 0) != 0 || total == 0) {
    return {"sysctl hw.memsize", errno};
  }
  vm_statistics64_data_t vm{};
  mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
  if (host_statistics64(mach_host_self(), HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm),
                        &count) != KERN_SUCCESS) {
    return {"host_statistics64 failed", 0};
  }
  vm_size_t page = 0;
  host_page_size(mach_host_self(), &page);
  // What Activity Monitor shows as "Memory Used": app, wired, compressed.
  const uint64_t app = vm.internal_page_count > vm.purgeable_count
                           ? vm.internal_page_count - vm.purgeable_count
                           : 0;
  const uint64_t used = (app + vm.wire_count + vm.compressor_page_count) * page;
  out->total = total;
  out->used = used > total ? total : used;
  return {};
#else
  (void)out;
  return {"not supported on this system", 0};
#endif
}

Failure LoadAverage(double* out) {
#if defined(__linux__)
  std::string text;
  if (Failure f = ReadProcFile("/proc/loadavg", &text)) return f;
  return ParseLoadAverage(text, out);
#else
  double avg[1] = {0};
  if (getloadavg(avg, 1) != 1) return {"getloadavg failed", 0};
  *out = avg[0];
  return {};
#endif
}

std::string HostName() {
#ifdef HOST_NAME_MAX
  char buf[HOST_NAME_MAX + 1];
#else
  char buf[256];
#endif
  if (gethostname(buf, sizeof buf) != 0) return std::string();
  // POSIX leaves termination open when the name was cut short.
  return std::string(buf, strnlen(buf, sizeof buf));
}

}  // namespace port
