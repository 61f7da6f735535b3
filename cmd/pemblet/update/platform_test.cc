/*
 * Tests the POSIX platform functions against this test binary and the build macros. runProgram is
 * run on sh scripts that check combined output order, exit status, death by signal, a missing
 * program, and what the child inherits.
 */
#include "update/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testkit.h"

namespace pemblet::update {
namespace {

TEST(CurrentExecutablePath, NamesThisTestProgram) {
  base::Result<std::string> path = currentExecutablePath();
  ASSERT_TRUE(path.ok()) << path.error().Text();
  // Only the last path component is compared, so the build directory does not matter.
  EXPECT_EQ(path->substr(path->rfind('/') + 1), "pemblet_update_test");
}

TEST(BuildNames, ThisBuild) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(buildOS(), "linux");
  EXPECT_EQ(buildArch(), "amd64");
#else
  // Other builds are checked only for a non-empty system name.
  EXPECT_FALSE(buildOS().empty());
#endif
}

TEST(RunProgram, CombinedOutputInOrderAndExitStatus) {
  base::Result<ProgramExit> r = runProgram(
      {"sh", "-c", "echo one; echo two >&2; echo three; printf four >&2; exit 3"});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // Both streams share one pipe, so writes arrive in the order made; printf adds no newline, so
  // the output ends in "four".
  EXPECT_EQ(r->output, "one\ntwo\nthree\nfour");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->Succeeded());
  EXPECT_EQ(r->Describe(), "exit status 3");
}

TEST(RunProgram, Signal) {
  base::Result<ProgramExit> r = runProgram({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // The shell kills itself, so the child ends by SIGTERM rather than with an exit status.
  EXPECT_EQ(r->signal, SIGTERM);
  EXPECT_EQ(r->Describe(), "signal: Terminated");
}

TEST(RunProgram, NotFound) {
  base::Result<ProgramExit> r = runProgram({"pemblet-no-such-program-here"});
  ASSERT_FALSE(r.ok());
  // The failed PATH lookup reaches the caller as an error prefixed with "run " and the program
  // name.
  EXPECT_EQ(r.error().Text(), "run pemblet-no-such-program-here: No such file or directory");
}

TEST(RunProgram, NoInputAndNoDescriptorLeaks) {
  // A descriptor that another part of the program left inheritable.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  // /proc/$$/fd lists the shell's own descriptors, and readlink on fd 0 shows where standard input
  // points.
  base::Result<ProgramExit> r = runProgram(
      {"sh", "-c", "readlink /proc/$$/fd/0; ls /proc/$$/fd"});
  ::close(leaky);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // Only 0, 1 and 2 appear: neither the pipe ends nor the inheritable descriptor reached the
  // child.
  EXPECT_EQ(r->output, "/dev/null\n0\n1\n2\n");
  EXPECT_TRUE(r->Succeeded());
}

}  // namespace
}  // namespace pemblet::update
