#include "port/port.h"

#include <dirent.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace port {
namespace {

TEST(ErrnoText, NamesTheError) {
  EXPECT_EQ(ErrnoText(ENOENT), "No such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "Permission denied");
  EXPECT_FALSE(ErrnoText(99999).empty());
}

// A fixed zone through TZ: the offset is the zone's, in seconds east of UTC.
TEST(LocalTime, GivesTheZoneOffset) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    long want;
  } cases[] = {{"UTC0", 0}, {"<+0530>-5:30", 19800}, {"<-03>3", -10800}};
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    std::tm tm{};
    long offset = 1;
    ASSERT_TRUE(LocalTime(86400, &tm, &offset)) << c.tz;
    EXPECT_EQ(offset, c.want) << c.tz;
    EXPECT_EQ(tm.tm_year, 70) << c.tz;
  }
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(UtcTime, IgnoresTheZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "<+0530>-5:30", 1);
  tzset();
  std::tm tm{};
  ASSERT_TRUE(UtcTime(86400 + 3600 + 61, &tm));
  EXPECT_EQ(tm.tm_year, 70);
  EXPECT_EQ(tm.tm_mday, 2);
  EXPECT_EQ(tm.tm_hour, 1);
  EXPECT_EQ(tm.tm_min, 1);
  EXPECT_EQ(tm.tm_sec, 1);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(SecureRandom, FillsLongBuffers) {
  // Above 256 bytes the kernel may hand out less per call.
  std::string a(4096, '\0'), b(4096, '\0');
  ASSERT_EQ(SecureRandom(a.data(), a.size()), 0);
  ASSERT_EQ(SecureRandom(b.data(), b.size()), 0);
  EXPECT_NE(a, b);
  EXPECT_NE(a.find_first_not_of('\0', 4000), std::string::npos);  // the tail was filled
}

TEST(BuildNames, ThisBuild) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(BuildOS(), "linux");
  EXPECT_EQ(BuildArch(), "amd64");
#else
  EXPECT_FALSE(BuildOS().empty());
  EXPECT_FALSE(BuildArch().empty());
#endif
}

// A temporary directory, removed with what it holds.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/port_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string Write(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "x";
    return path;
  }
  std::string dir_;
};

TEST_F(Files, StatFileGivesTheModificationTime) {
  const std::string file = Write("f");
  const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  FileTimes t;
  ASSERT_EQ(StatFile(file, &t), 0);
  EXPECT_FALSE(t.is_directory);
  EXPECT_EQ(t.modified_sec, 1234567890);
  EXPECT_EQ(t.modified_nsec, 123456789);

  ASSERT_EQ(StatFile(dir_, &t), 0);
  EXPECT_TRUE(t.is_directory);
  EXPECT_EQ(StatFile(dir_ + "/missing", &t), ENOENT);
}

TEST_F(Files, RealPathResolvesLinks) {
  const std::string target = Write("target");
  ASSERT_EQ(symlink("target", (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
  std::string real_dir;
  ASSERT_EQ(RealPath(dir_, &real_dir), 0);
  std::string resolved;
  ASSERT_EQ(RealPath(dir_ + "/sub/../link", &resolved), 0);
  EXPECT_EQ(resolved, real_dir + "/target");
  EXPECT_EQ(RealPath(dir_ + "/missing", &resolved), ENOENT);
  EXPECT_EQ(resolved, real_dir + "/target");  // unchanged
}

TEST_F(Files, SyncDirectory) {
  EXPECT_FALSE(SyncDirectory(dir_));
  const Failure f = SyncDirectory(dir_ + "/missing");
  EXPECT_EQ(f.call, "open " + dir_ + "/missing");
  EXPECT_EQ(f.code, ENOENT);
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the directory holds besides `except`, one name a line.
std::string OtherEntries(const std::string& dir, const std::string& except) {
  std::string names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return "<unreadable>";
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && name != except) names += name + "\n";
  }
  closedir(d);
  return names;
}

TEST_F(Files, ReplaceFileWritesWholeWithTheModeAndLeavesNothingElse) {
  const std::string file = dir_ + "/state.json";
  const mode_t old_umask = umask(077);
  ASSERT_FALSE(ReplaceFile(file, "first", 0644));
  umask(old_umask);
  EXPECT_EQ(Contents(file), "first");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  ASSERT_FALSE(ReplaceFile(file, std::string(1 << 20, 'x'), 0600));
  EXPECT_EQ(Contents(file), std::string(1 << 20, 'x'));
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(OtherEntries(dir_, "state.json"), "");
}

TEST_F(Files, ReplaceFileTakesThePlaceOfALeftoverAndOfALinkWithoutFollowingThem) {
  const std::string file = dir_ + "/m.prom";
  const std::string elsewhere = Write("elsewhere");
  // A leftover temporary file, and one that is a link: neither is written through.
  ASSERT_EQ(symlink(elsewhere.c_str(), (dir_ + "/.m.prom.tmp").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), file.c_str()), 0);
  ASSERT_FALSE(ReplaceFile(file, "new", 0644));
  EXPECT_EQ(Contents(file), "new");
  EXPECT_EQ(Contents(elsewhere), "x");
  struct stat st {};
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(OtherEntries(dir_, "m.prom"), "elsewhere\n");
}

TEST_F(Files, ReplaceFileFailsWithoutLeavingATemporaryFile) {
  const std::string blocked = dir_ + "/blocked";  // a directory that is not empty
  ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
  Write("blocked/inside");
  const Failure f = ReplaceFile(blocked, "data", 0600);
  EXPECT_EQ(f.call, "rename " + dir_ + "/.blocked.tmp " + blocked);
  EXPECT_TRUE(f.code == EISDIR || f.code == ENOTEMPTY || f.code == EEXIST) << f.code;
  EXPECT_EQ(OtherEntries(dir_, "blocked"), "");

  const Failure missing = ReplaceFile(dir_ + "/missing/f", "data", 0600);
  EXPECT_EQ(missing.call, "open " + dir_ + "/missing/.f.tmp");
  EXPECT_EQ(missing.code, ENOENT);
}

// One file through every step of an installation: exclusive creation,
// writing, flushing, mode bits, a second name, replacement, removal.
TEST_F(Files, InstallationSteps) {
  const std::string tmp = dir_ + "/tmp";
  int fd = -1;
  ASSERT_EQ(CreateExclusive(tmp, &fd), 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  int again = -1;
  EXPECT_EQ(CreateExclusive(tmp, &again), EEXIST);
  ASSERT_EQ(WriteAll(fd, std::string(1 << 20, 'x')), 0);
  EXPECT_EQ(SyncFile(fd), 0);
  EXPECT_EQ(CloseFile(fd), 0);
  EXPECT_EQ(CloseFile(fd), EBADF);

  FileMode mode = 0;
  ASSERT_EQ(ModeOf(tmp, &mode), 0);
  EXPECT_EQ(mode, 0600u);
  ASSERT_EQ(SetMode(tmp, 04755), 0);
  ASSERT_EQ(ModeOf(tmp, &mode), 0);
  EXPECT_EQ(mode, 04755u);
  EXPECT_EQ(ModeOf(dir_ + "/missing", &mode), ENOENT);
  EXPECT_EQ(SetMode(dir_ + "/missing", 0600), ENOENT);

  const std::string target = Write("target");
  ASSERT_EQ(LinkFile(target, dir_ + "/target.old"), 0);
  EXPECT_EQ(LinkFile(target, dir_ + "/target.old"), EEXIST);
  ASSERT_EQ(RenameFile(tmp, target), 0);
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1 << 20);
  EXPECT_EQ(RenameFile(tmp, target), ENOENT);

  EXPECT_EQ(RemovePath(target), 0);
  EXPECT_EQ(RemovePath(target), ENOENT);
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
  Write("sub/f");
  EXPECT_EQ(RemovePath(dir_ + "/sub"), ENOTEMPTY);
  EXPECT_EQ(RemovePath(dir_ + "/sub/f"), 0);
  EXPECT_EQ(RemovePath(dir_ + "/sub"), 0);
  EXPECT_EQ(RemovePath(dir_ + "/target.old/x"), ENOTDIR);
}

// A thread gets the stack it asks for and, when asked, no signals; one
// left unjoined is joined when its Thread goes.
TEST(Thread, StackSizeAndBlockedSignals) {
  struct Case {
    Thread::Options options;
    bool want_blocked;
  } cases[] = {{{}, false}, {{.stack_size = 1u << 20, .block_signals = true}, true}};
  for (const Case& c : cases) {
    std::size_t stack = 0;
    bool blocked = false;
    {
      Thread t;
      ASSERT_EQ(t.Start([&] {
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        sigset_t now;
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        blocked = sigismember(&now, SIGTERM) == 1 && sigismember(&now, SIGUSR1) == 1;
      }, c.options), 0);
      EXPECT_TRUE(t.joinable());
    }
    EXPECT_EQ(blocked, c.want_blocked);
    if (c.options.stack_size != 0) {
      EXPECT_EQ(stack, c.options.stack_size);
    }
  }
  Thread detached;
  ASSERT_EQ(detached.Start([] {}, {}), 0);
  detached.Detach();
  EXPECT_FALSE(detached.joinable());
}

TEST_F(Files, LockFileHeldOnceAndRemovedOnRelease) {
  const std::string lock = dir_ + "/.x.lock";
  int held = -1, other = -1;
  ASSERT_EQ(TryLockFile(lock, &held), 0);
  ASSERT_GE(held, 0);
  EXPECT_NE(fcntl(held, F_GETFD) & FD_CLOEXEC, 0);
  struct stat st {};
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Another open description of the same file, as another process has.
  EXPECT_EQ(TryLockFile(lock, &other), 0);
  EXPECT_EQ(other, -1);
  UnlockFile(lock, held);
  EXPECT_NE(stat(lock.c_str(), &st), 0);
  // A file left behind (its holder was killed) locks nothing.
  Write(".x.lock");
  ASSERT_EQ(TryLockFile(lock, &other), 0);
  ASSERT_GE(other, 0);
  UnlockFile(lock, other);
  EXPECT_EQ(TryLockFile(dir_ + "/missing/x.lock", &other), ENOENT);
  // A link at the lock's name is not followed.
  ASSERT_EQ(symlink(Write("elsewhere").c_str(), lock.c_str()), 0);
  EXPECT_EQ(TryLockFile(lock, &other), ELOOP);
}

bool NonBlockingAndCloseOnExec(int fd) {
  return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

TEST(OpenStreamSocket, NonBlockingAndCloseOnExec) {
  for (bool ipv6 : {false, true}) {
    int fd = -1;
    ASSERT_EQ(OpenStreamSocket(ipv6, &fd), 0) << ipv6;
    EXPECT_TRUE(NonBlockingAndCloseOnExec(fd)) << ipv6;
    int type = 0;
    socklen_t len = sizeof type;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len), 0);
    EXPECT_EQ(type, SOCK_STREAM);
    CloseSocket(fd);
  }
}

// A connect to a loopback listener, and one to a port where none listens.
TEST(StartConnect, LoopbackListenerAndRefusal) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof sin;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &len), 0);
  SocketAddress addr;
  addr.bytes[0] = 127;
  addr.bytes[3] = 1;
  addr.port = ntohs(sin.sin_port);

  const auto connect = [&] {
    int fd = -1;
    EXPECT_EQ(OpenStreamSocket(false, &fd), 0);
    int rc = StartConnect(fd, addr);
    if (rc == EINPROGRESS) {
      Waited waited{};
      EXPECT_EQ(WaitReady(fd, Ready::kWrite, -1, -1, &waited), 0);
      rc = ConnectError(fd);
    }
    CloseSocket(fd);
    return rc;
  };
  EXPECT_EQ(connect(), 0);
  close(listener);
  EXPECT_EQ(connect(), ECONNREFUSED);
}

// Numeric addresses read and written back, the zone of an IPv6 address
// as its index, and the looser IPv4 forms only where asked for.
TEST(Names, NumericAddresses) {
  struct Case {
    std::string text;
    const char* standard;  // ParseAddress then AddressText; null: refused
    const char* parts;     // ParseIPv4Parts then AddressText; null: refused
  };
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.1", "192.0.2.1"},
      {"2001:db8::1", "2001:db8::1", nullptr},
      {"::ffff:127.0.0.2", "::ffff:127.0.0.2", nullptr},
      {"127.1", nullptr, "127.0.0.1"},
      {"0x7f000001", nullptr, "127.0.0.1"},
      {"0177.0.0.1", nullptr, "127.0.0.1"},
      {"256.0.0.1", nullptr, nullptr},
      {"fe80::1%nosuchinterface0", nullptr, nullptr},
      {"localhost", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SocketAddress a;
    ASSERT_EQ(ParseAddress(c.text, &a), c.standard != nullptr);
    if (c.standard != nullptr) {
      EXPECT_EQ(AddressText(a), c.standard);
      EXPECT_EQ(a.ipv6, std::string(c.standard).find(':') != std::string::npos);
      EXPECT_EQ(a.scope_id, 0u);
      EXPECT_EQ(a.port, 0);
    }
    SocketAddress b;
    ASSERT_EQ(ParseIPv4Parts(c.text, &b), c.parts != nullptr);
    if (c.parts != nullptr) {
      EXPECT_EQ(AddressText(b), c.parts);
    }
  }
  SocketAddress zoned;
  ASSERT_TRUE(ParseAddress("fe80::1%1", &zoned));
  EXPECT_TRUE(zoned.ipv6);
  EXPECT_EQ(zoned.scope_id, 1u);
  EXPECT_EQ(AddressText(zoned), "fe80::1");
}

// Numeric hosts need no name server: the lookup gives the address with the
// service's port, and a service that is not known fails with the
// resolver's reason.
TEST(Names, LookupOfNumericHosts) {
  std::vector<SocketAddress> found;
  ASSERT_FALSE(LookupHost("127.0.0.1", "8080", &found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].ipv6);
  EXPECT_EQ(AddressText(found[0]), "127.0.0.1");
  EXPECT_EQ(found[0].port, 8080);

  found.clear();
  ASSERT_FALSE(LookupHost("::1", "", &found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].ipv6);
  EXPECT_EQ(AddressText(found[0]), "::1");

  found.clear();
  const Failure f = LookupHost("127.0.0.1", "no-such-service-here", &found);
  EXPECT_EQ(f.call.rfind("lookup 127.0.0.1: ", 0), 0u) << f.call;
  EXPECT_GT(f.call.size(), std::string("lookup 127.0.0.1: ").size());
  EXPECT_EQ(f.code, 0);
  EXPECT_TRUE(found.empty());
}

// A wait on a pipe with no room ends when the wake-up is woken, and once
// the pipe drains, ends as ready.
TEST(WaitReady, WakeUpAndRoom) {
  int r = -1, w = -1;
  ASSERT_EQ(OpenWakeup(&r, &w), 0);
  EXPECT_TRUE(NonBlockingAndCloseOnExec(r));
  EXPECT_TRUE(NonBlockingAndCloseOnExec(w));
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0);
  std::size_t n = 0, filled = 0;
  const std::string chunk(PipeAtomicWrite(), 'x');
  while (WriteSome(pipe_fds[1], chunk, &n) == 0) filled += n;
  EXPECT_EQ(WriteSome(pipe_fds[1], chunk, &n), EAGAIN);

  Waited waited{};
  ASSERT_EQ(WaitReady(pipe_fds[1], Ready::kWrite, r, 0, &waited), 0);
  EXPECT_EQ(waited, Waited::kTimedOut);
  Wake(w);
  Wake(w);
  ASSERT_EQ(WaitReady(pipe_fds[1], Ready::kWrite, r, -1, &waited), 0);
  EXPECT_EQ(waited, Waited::kWoken);

  std::string buf(filled, '\0');
  ASSERT_EQ(ReadSome(pipe_fds[0], buf.data(), buf.size(), &n), 0);
  EXPECT_GT(n, 0u);
  ASSERT_EQ(WaitReady(pipe_fds[1], Ready::kWrite, r, -1, &waited), 0);
  EXPECT_EQ(waited, Waited::kReady);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  CloseWakeup(r, w);
}

TEST(ExecutablePath, NamesThisTestProgram) {
  std::string path;
  const Failure f = ExecutablePath(&path);
  ASSERT_FALSE(f) << f.call;
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "port_test");
  EXPECT_EQ(path[0], '/');
}

TEST(RunProgram, CombinedOutputInOrderAndExitStatus) {
  ProgramExit r;
  const Failure f = RunProgram(
      {"sh", "-c", "echo one; echo two >&2; echo three; printf four >&2; exit 3"}, &r);
  ASSERT_FALSE(f) << f.call;
  EXPECT_EQ(r.output, "one\ntwo\nthree\nfour");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.signal, 0);
}

TEST(RunProgram, Signal) {
  ProgramExit r;
  const Failure f = RunProgram({"sh", "-c", "kill -TERM $$"}, &r);
  ASSERT_FALSE(f) << f.call;
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(SignalName(r.signal), "Terminated");
}

// The handle stays quiet while the child runs and turns readable when it
// ends; the child waits on a pipe that the test closes, so nothing is timed.
TEST(OpenProcessHandle, ReadableOnceTheChildEnds) {
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(gate[1]);
    char c;
    const ssize_t n = ::read(gate[0], &c, 1);
    ::_exit(n == 0 ? 7 : 1);
  }
  ::close(gate[0]);
  const int handle = OpenProcessHandle(pid);
  if (handle < 0) {
    ::close(gate[1]);
    ::waitpid(pid, nullptr, 0);
    GTEST_SKIP() << "no process descriptors here";
  }
  pollfd p{handle, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  ::close(gate[1]);
  int n;
  do {
    n = ::poll(&p, 1, -1);
  } while (n < 0 && errno == EINTR);
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(p.revents & POLLIN);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  EXPECT_EQ(CloseFile(handle), 0);
}

TEST(RunProgram, NotStarted) {
  ProgramExit r;
  Failure f = RunProgram({"pemblet-no-such-program-here"}, &r);
  EXPECT_EQ(f.call, "run pemblet-no-such-program-here");
  EXPECT_EQ(f.code, ENOENT);
  f = RunProgram({"/no/such/dir/program"}, &r);
  EXPECT_EQ(f.call, "run /no/such/dir/program");
  EXPECT_EQ(f.code, ENOENT);
}

TEST(RunProgram, NoInputAndNoDescriptorLeaks) {
  // A descriptor that another part of the program left inheritable.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  ProgramExit r;
  const Failure f = RunProgram({"sh", "-c", "readlink /proc/$$/fd/0; ls /proc/$$/fd"}, &r);
  ::close(leaky);
  ASSERT_FALSE(f) << f.call;
  EXPECT_EQ(r.output, "/dev/null\n0\n1\n2\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(RaiseOpenFileLimit, SoftLimitReachesTheHardLimit) {
  rlimit rl{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_max < 64) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rl.rlim_cur = 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  RaiseOpenFileLimit();
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, rl.rlim_max);
}

TEST(ThisMachine, MeasurementsAreInRange) {
  DiskSpace disk;
  Failure f = DiskUsage("/", &disk);
  ASSERT_FALSE(f) << f.call;
  EXPECT_GE(disk.used, 0);
  EXPECT_GE(disk.available, 0);

  MemoryUse mem;
  f = MemoryUsage(&mem);
  ASSERT_FALSE(f) << f.call;
  EXPECT_GT(mem.total, 0u);
  EXPECT_GT(mem.used, 0u);
  EXPECT_LT(mem.used, mem.total);

  double load = -1;
  f = LoadAverage(&load);
  ASSERT_FALSE(f) << f.call;
  EXPECT_GE(load, 0);

  EXPECT_FALSE(HostName().empty());
}

// /proc/meminfo as kernels write it, with MemAvailable (3.14 and later)
// and without it.
TEST(ThisMachine, MemInfoTexts) {
  constexpr std::string_view kCurrent =
      "MemTotal:        8000000 kB\nMemFree:          500000 kB\n"
      "MemAvailable:    6000000 kB\nBuffers:          100000 kB\n"
      "Cached:          3000000 kB\nSwapCached:            0 kB\n";
  constexpr std::string_view kOld =
      "MemTotal:        8000000 kB\nMemFree:          500000 kB\n"
      "Buffers:          100000 kB\nCached:          3000000 kB\n"
      "SwapCached:      9999999 kB\n";
  struct Case {
    std::string_view text;
    std::uint64_t total_kb, used_kb;
  } cases[] = {
      {kCurrent, 8000000, 2000000},
      {kOld, 8000000, 8000000 - 3600000},
      // More available than there is counts as all of it.
      {"MemTotal: 100 kB\nMemAvailable: 150 kB\n", 100, 0},
      {"MemTotal: 100 kB\nMemFree: 80 kB\nCached: 90 kB\n", 100, 0},
      {"MemTotal: 100 kB\n", 100, 100},
  };
  for (const Case& c : cases) {
    MemoryUse mem;
    const Failure f = ParseMemInfo(c.text, &mem);
    ASSERT_FALSE(f) << f.call << "\n" << c.text;
    EXPECT_EQ(mem.total, c.total_kb * 1024) << c.text;
    EXPECT_EQ(mem.used, c.used_kb * 1024) << c.text;
  }
  for (std::string_view bad : {"", "MemFree: 10 kB\n", "MemTotal: 0 kB\n", "MemTotal: x kB\n",
                               "MemTotal: 99999999999999999999 kB\n", " MemTotal: 10 kB\n"}) {
    MemoryUse mem;
    EXPECT_EQ(ParseMemInfo(bad, &mem).call, "/proc/meminfo: no MemTotal") << bad;
  }
}

TEST(ThisMachine, LoadAverageTexts) {
  struct Case {
    std::string_view text;
    double load;
  } cases[] = {{"0.52 0.58 0.59 1/467 12345\n", 0.52}, {"12.00 1.00 0.50 3/9 7", 12}, {"0", 0}};
  for (const Case& c : cases) {
    double load = -1;
    const Failure f = ParseLoadAverage(c.text, &load);
    ASSERT_FALSE(f) << f.call << " " << c.text;
    EXPECT_EQ(load, c.load) << c.text;
  }
  for (std::string_view bad : {"", " 0.5", "x 1 2", "-1 0 0", "inf 0 0", "nan", "0.5x 1"}) {
    double load = -1;
    EXPECT_EQ(ParseLoadAverage(bad, &load).call, "/proc/loadavg: unexpected text") << bad;
    EXPECT_EQ(load, -1) << bad;
  }
}

TEST(ThisMachine, DiskSpaceOfBlocks) {
  // 1000 blocks of 4 KiB, 150 free of which 100 are available to users.
  DiskSpace d = DiskSpaceOfBlocks(1000, 150, 100, 4096);
  EXPECT_EQ(d.used, 850.0 * 4096);
  EXPECT_EQ(d.available, 100.0 * 4096);
  // A file system that reports more free blocks than it has.
  d = DiskSpaceOfBlocks(10, 20, 20, 512);
  EXPECT_EQ(d.used, 0);
  EXPECT_EQ(d.available, 20.0 * 512);
}

TEST(ThisMachine, DiskOfAMissingPath) {
  DiskSpace disk;
  const Failure f = DiskUsage("/no/such/dir", &disk);
  EXPECT_EQ(f.call, "statvfs /no/such/dir");
  EXPECT_EQ(f.code, ENOENT);
}

}  // namespace
}  // namespace port
