/*
 * Implements the updater's platform queries for POSIX builds: the executable path comes from
 * /proc/self/exe on Linux or _NSGetExecutablePath on macOS, and the build names come from compiler
 * macros. runProgram makes a close-on-exec pipe and has posix_spawn copy its write end onto the
 * child's output and error. It then closes the parent's copy, reads to end of file, and only then
 * reaps the child with waitpid. The Fd and SpawnSetup holders release the pipe ends and file
 * actions on every early return.
 */
#include "update/platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

// The process environment, passed unchanged to every spawned child.
extern char** environ;

namespace pemblet::update {

base::Result<std::string> currentExecutablePath() {
#if defined(__linux__)
  // readlink neither null-terminates nor reports truncation, so a result that fills the whole
  // buffer may have been cut short.
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return base::Error::Os("readlink /proc/self/exe", errno);
    // Only a result shorter than the buffer is known to be complete; one filling it exactly, e.g.
    // 4096 of 4096 bytes, doubles the buffer to 8192 and reads again.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
#elif defined(__APPLE__)
  uint32_t size = 0;
  // A first call with no buffer only reports the needed size, terminating null included.
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) {
    return base::Error::New("_NSGetExecutablePath failed");
  }
  // Drops the terminating null and anything after it, so the string holds only the path.
  buf.resize(std::strlen(buf.c_str()));
  return buf;
#else
  return base::Error::New("executable path not available on this system");
#endif
}

std::string_view buildOS() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(__OpenBSD__)
  return "openbsd";
#elif defined(__NetBSD__)
  return "netbsd";
#else
  return "unknown";
#endif
}

std::string_view buildArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#else
  return "unknown";
#endif
}

std::string ProgramExit::Describe() const {
  if (signal != 0) {
    // When strsignal gives no name, the signal's number is used instead.
    const char* name = ::strsignal(signal);
    return std::string("signal: ") + (name ? name : std::to_string(signal));
  }
  return "exit status " + std::to_string(exit_code);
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
  // -1 marks an empty holder, so a descriptor is closed at most once, whether by Reset or the
  // destructor.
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
  bool ok;
  // ok records whether init succeeded, so the destructor destroys only an initialized object.
  SpawnSetup() { ok = ::posix_spawn_file_actions_init(&actions) == 0; }
  ~SpawnSetup() {
    if (ok) ::posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

base::Result<ProgramExit> runProgram(const std::vector<std::string>& argv) {
  // An empty argv names no program, so nothing is spawned.
  if (argv.empty()) return base::Error::New("run: no program named");
  const std::string op = "run " + argv[0];

  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; only the copies made on descriptors 1 and 2
  // survive exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Error::Os(op, errno);
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);

  SpawnSetup setup;
  if (!setup.ok) return base::Error::Os(op, ENOMEM);
  // The pipe's ends are close-on-exec; the copies made on 1 and 2 are not.
  int rc = ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Whatever another part of the program opened without close-on-exec.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif
  // The posix_spawn family returns its error number instead of setting errno, so rc is the code
  // reported.
  if (rc != 0) return base::Error::Os(op, rc);

  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  pid_t pid = -1;
  // A name without '/' is searched through PATH by posix_spawnp: "sh" is looked up, while
  // "/bin/sh" or "./sh" is used as given.
  rc = argv[0].find('/') == std::string::npos
           ? ::posix_spawnp(&pid, argv[0].c_str(), &setup.actions, nullptr, cargv.data(), environ)
           : ::posix_spawn(&pid, argv[0].c_str(), &setup.actions, nullptr, cargv.data(), environ);
  // A program that cannot be found fails here, giving text such as "run x: No such file or
  // directory".
  if (rc != 0) return base::Error::Os(op, rc);
  // The parent's write end must be closed before reading; otherwise read never sees end of file,
  // because this process would still hold a writer.
  write_end.Reset();

  ProgramExit result;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  // The child is reaped only after the pipe drains, because a child blocked on a full pipe would
  // never exit. EINTR is retried; any other failure is returned as an error even though the
  // program ran.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::Error::Os("wait " + argv[0], errno);
  }
  // A signal death sets only signal; otherwise exit_code takes the exit status and signal stays 0.
  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  } else {
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace pemblet::update
