/*
 * Tests the process functions against real children. The tests cover the test binary's own path;
 * RunProgram's merged output, exit code, signal, start failures and inherited descriptors; the
 * process handle of a forked child; and raising the open-file limit. Several tests start sh from
 * the search path. The descriptor test reads /proc/$$/fd.
 */
#include "port/port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace port {
namespace {

TEST(ExecutablePath, NamesThisTestProgram) {
  std::string path;
  const Failure f = ExecutablePath(&path);
  ASSERT_FALSE(f) << f.call;
  // Only the last path component is compared, so the test binary must be named port_test.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "port_test");
  EXPECT_EQ(path[0], '/');
}

TEST(RunProgram, CombinedOutputInOrderAndExitStatus) {
  ProgramExit r;
  const Failure f = RunProgram(
      {"sh", "-c", "echo one; echo two >&2; echo three; printf four >&2; exit 3"}, &r);
  ASSERT_FALSE(f) << f.call;
  // RunProgram sends stdout and stderr into one pipe, so the lines appear in write order, and the
  // final printf leaves no newline.
  EXPECT_EQ(r.output, "one\ntwo\nthree\nfour");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.signal, 0);
}

TEST(RunProgram, Signal) {
  ProgramExit r;
  // The shell kills itself, so the status reports SIGTERM and leaves exit_code unset.
  const Failure f = RunProgram({"sh", "-c", "kill -TERM $$"}, &r);
  ASSERT_FALSE(f) << f.call;
  EXPECT_EQ(r.signal, SIGTERM);
  // The expected text is strsignal's wording from the C library.
  EXPECT_EQ(SignalName(r.signal), "Terminated");
}

// The handle stays quiet while the child runs and turns readable when it
// ends; the child waits on a pipe that the test closes, so nothing is timed.
TEST(OpenProcessHandle, ReadableOnceTheChildEnds) {
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child exits 7 only when read sees end of file, which comes once the parent closes its
  // write end; any byte or error gives 1.
  if (pid == 0) {
    ::close(gate[1]);
    char c;
    const ssize_t n = ::read(gate[0], &c, 1);
    ::_exit(n == 0 ? 7 : 1);
  }
  ::close(gate[0]);
  const int handle = OpenProcessHandle(pid);
  // Without pidfd_open the child is released and reaped before skipping, so no process is left
  // behind.
  if (handle < 0) {
    ::close(gate[1]);
    ::waitpid(pid, nullptr, 0);
    GTEST_SKIP() << "no process descriptors here";
  }
  pollfd p{handle, POLLIN, 0};
  // A zero timeout polls once; the child is still blocked on the gate, so nothing is ready yet.
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  ::close(gate[1]);
  int n;
  do {
    // Waits without limit, and EINTR restarts the poll.
    n = ::poll(&p, 1, -1);
  } while (n < 0 && errno == EINTR);
  EXPECT_EQ(n, 1);
  EXPECT_TRUE(p.revents & POLLIN);
  int status = 0;
  // The handle turning readable does not reap the child; waitpid still collects exit status 7.
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
  EXPECT_EQ(CloseFile(handle), 0);
}

TEST(RunProgram, NotStarted) {
  ProgramExit r;
  // A bare name goes through posix_spawnp's PATH search and a name with a slash goes straight to
  // posix_spawn; both must report ENOENT as the code.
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
  // Only 0, 1 and 2 may be listed: stdin must be /dev/null and the leaky descriptor must not reach
  // the child.
  const Failure f = RunProgram({"sh", "-c", "readlink /proc/$$/fd/0; ls /proc/$$/fd"}, &r);
  ::close(leaky);
  ASSERT_FALSE(f) << f.call;
  EXPECT_EQ(r.output, "/dev/null\n0\n1\n2\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(RaiseOpenFileLimit, SoftLimitReachesTheHardLimit) {
  rlimit rl{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  // The soft limit is lowered to 32 under a hard limit of at least 64, so raising it has a visible
  // effect.
  if (rl.rlim_max < 64) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rl.rlim_cur = 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  std::uint64_t limit = 0;
  ASSERT_TRUE(OpenFileLimit(&limit));
  EXPECT_EQ(limit, 32u);
  RaiseOpenFileLimit();
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, rl.rlim_max);
  // With an unlimited hard limit OpenFileLimit returns false, so the second check applies only to
  // a finite one.
  if (rl.rlim_max != RLIM_INFINITY) {
    ASSERT_TRUE(OpenFileLimit(&limit));
    EXPECT_EQ(limit, static_cast<std::uint64_t>(rl.rlim_max));
  }
}

}  // namespace
}  // namespace port
