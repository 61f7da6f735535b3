/*
 * Checks the helpers against real children and sockets. Run is driven with /bin/sh scripts to
 * confirm how it maps exits and signals to a status, keeps the two output streams apart, feeds and
 * closes standard input, passes only the given environment and enforces its limit. Process is
 * checked for line-by-line reading, signalling and cleanup in its destructor. The loopback peers
 * are probed with plain sockets from ConnectLoopback and ReadAll, and TempDir is checked to create
 * and then remove a whole tree.
 */
#include "testkit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

namespace testkit {
namespace {

// One row: a shell script and the status Run must report for it.
struct StatusCase {
  std::string script;
  int status;
};

class RunStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RunStatusTest, ReportsExitStatusOrSignal) {
  RunResult r = testkit::Run({"/bin/sh", "-c", GetParam().script}, BaseEnv());
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_FALSE(r.timed_out);
}

// The signal rows kill the shell itself through $$, so Run must report 128 plus the signal number,
// e.g. 128 + 15 = 143 for SIGTERM; "exit 255" covers the top of the exit range.
INSTANTIATE_TEST_SUITE_P(Statuses, RunStatusTest,
                         ::testing::Values(StatusCase{"exit 0", 0}, StatusCase{"exit 1", 1},
                                           StatusCase{"exit 2", 2}, StatusCase{"exit 255", 255},
                                           StatusCase{"kill -TERM $$", 128 + SIGTERM},
                                           StatusCase{"kill -KILL $$", 128 + SIGKILL}));

TEST(RunTest, KeepsStandardOutputAndErrorApart) {
  // Neither "to err" nor "more out" ends in a line feed, so the bytes must arrive exactly as
  // written, and out must be the two standard output writes joined.
  RunResult r = testkit::Run({"/bin/sh", "-c", "printf 'to out\\n'; printf 'to err' >&2; printf 'more out'"},
                    BaseEnv());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "to out\nmore out");
  EXPECT_EQ(r.err, "to err");
}

TEST(RunTest, SearchesPathForBareNames) {
  // A bare "sh" is found only through the PATH search.
  RunResult r = testkit::Run({"sh", "-c", "echo found"}, BaseEnv());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "found\n");
}

TEST(RunTest, FeedsStandardInputAndClosesIt) {
  RunResult r = testkit::Run({"/bin/sh", "-c", "cat; echo end"}, BaseEnv(), "line one\nline two");
  EXPECT_EQ(r.status, 0);
  // The input has no final line feed, so cat's copy runs straight into "end". If standard input
  // were not closed, cat would block until the 60 s limit killed it.
  EXPECT_EQ(r.out, "line one\nline twoend\n");
}

TEST(RunTest, WithoutInputTheChildSeesEndOfInput) {
  // With empty input, cat must see end of input at once.
  RunResult r = testkit::Run({"/bin/sh", "-c", "cat; echo end"}, BaseEnv());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "end\n");
}

TEST(RunTest, LargeInputAndOutputsDoNotDeadlock) {
  // 4 MiB through cat while 3 MiB go to standard error: every pipe fills
  // up many times over.
  std::string input(4 << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 1000) input[i] = '\n';
  // The background writer fills standard error while cat echoes standard input, and wait keeps the
  // shell alive until both finish. A caller that wrote all input before reading, or drained one
  // pipe before the other, would block against the child. 3145728 is 3 × 1048576.
  RunResult r = testkit::Run({"/bin/sh", "-c", "head -c 3145728 /dev/zero >&2 & cat; wait"}, BaseEnv(),
                    input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), input.size());
  // EXPECT_TRUE on == keeps a failure from printing two 4 MiB strings.
  EXPECT_TRUE(r.out == input);
  EXPECT_EQ(r.err.size(), 3145728u);
}

TEST(RunTest, ChildThatIgnoresInputDoesNotBreakTheCaller) {
  // The child exits without reading: writing the rest gets EPIPE, which must
  // neither raise SIGPIPE here nor lose the child's output.
  RunResult r = testkit::Run({"/bin/sh", "-c", "echo bye; exit 4"}, BaseEnv(), std::string(8 << 20, 'y'));
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "bye\n");
}

TEST(RunTest, PassesExactlyTheGivenEnvironment) {
  // A proxy variable and an API key are set in this process to prove that the child sees neither.
  ASSERT_EQ(::setenv("http_proxy", "http://127.0.0.1:9", 1), 0);
  ASSERT_EQ(::setenv("PEMBLET_API_KEY", "should-not-leak", 1), 0);
  Env env = BaseEnv();
  env["PEMBLET_RECIPIENT"] = "1234567890";
  // /usr/bin/env prints each variable as NAME=value, one per line.
  RunResult r = testkit::Run({"/usr/bin/env"}, env);
  ::unsetenv("http_proxy");
  ::unsetenv("PEMBLET_API_KEY");
  // The variables are unset before this assertion, so a failure cannot leave them set for later
  // tests.
  ASSERT_EQ(r.status, 0) << r.err;

  Env seen;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    seen[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // Comparing whole maps also catches any variable that was added or dropped.
  EXPECT_EQ(seen, env);
  // BaseEnv holds exactly PATH, HOME and LANG.
  EXPECT_EQ(BaseEnv().size(), 3u);
  EXPECT_EQ(BaseEnv().at("LANG"), "C.UTF-8");
}

TEST(RunTest, KillsTheChildWhenTheLimitPasses) {
  // exec makes sleep replace the shell, so the direct child is what gets killed. "started" shows
  // that output written before the kill is kept.
  RunResult r = testkit::Run({"/bin/sh", "-c", "echo started; exec sleep 60"}, BaseEnv(), "", 1s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_EQ(r.out, "started\n");
}

TEST(RunTest, TheLimitAlsoEndsDescendantsHoldingThePipes) {
  // The background sleep inherits the output pipes. Killing only the direct child would leave them
  // open for 60 s; the group kill ends both.
  RunResult r = testkit::Run({"/bin/sh", "-c", "sleep 60 & sleep 60"}, BaseEnv(), "", 1s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.status, 128 + SIGKILL);
}

TEST(RunTest, ReportsAProgramThatCannotStart) {
  RunResult r = testkit::Run({"/nonexistent/program"}, BaseEnv());
  EXPECT_EQ(r.status, 127);
  // The start failure's reason arrives in err as the system's text for a missing file.
  EXPECT_NE(r.err.find("No such file"), std::string::npos) << r.err;
}

TEST(ProcessTest, ReadsLinesAsTheyComeAndStopsOnASignal) {
  // The trap prints "stopping" and exits 7 on SIGTERM. sleep runs in the background behind wait
  // $!, because the shell runs a trap only after a foreground command ends, and wait returns as
  // soon as the signal arrives.
  Process p({"/bin/sh", "-c",
             "trap 'echo stopping; exit 7' TERM; echo ready >&2; echo first; "
             "while :; do sleep 5 >/dev/null 2>&1 & wait $!; done"},
            BaseEnv());
  ASSERT_TRUE(p.Started()) << p.StartError();
  // Each stream is buffered on its own, so reading standard error first loses nothing from
  // standard output.
  EXPECT_EQ(p.WaitForLine(Process::Stream::kErr, "ready"), "ready");
  EXPECT_EQ(p.ReadLine(Process::Stream::kOut), "first");
  ASSERT_TRUE(p.Signal(SIGTERM));
  RunResult r = p.Wait();
  EXPECT_EQ(r.status, 7);
  EXPECT_FALSE(r.timed_out);
  // Wait's out still holds "first", which ReadLine already returned.
  EXPECT_EQ(r.out, "first\nstopping\n");
  EXPECT_EQ(r.err, "ready\n");
}

TEST(ProcessTest, ReadLineEndsWithTheStream) {
  // The last line "b" has no line feed; ReadLine still returns it at end of stream, then nothing.
  Process p({"/bin/sh", "-c", "printf 'a\\nb'"}, BaseEnv());
  EXPECT_EQ(p.ReadLine(Process::Stream::kOut), "a");
  EXPECT_EQ(p.ReadLine(Process::Stream::kOut), "b");
  EXPECT_EQ(p.ReadLine(Process::Stream::kOut), std::nullopt);
  // A stream that closes without output ends WaitForLine at once instead of after 30 s.
  EXPECT_EQ(p.WaitForLine(Process::Stream::kErr, "x"), std::nullopt);
  EXPECT_EQ(p.Wait().status, 0);
}

TEST(ProcessTest, DestructorKillsARunningChild) {
  pid_t pid;
  {
    Process p({"/bin/sh", "-c", "echo up; exec sleep 60"}, BaseEnv());
    ASSERT_EQ(p.ReadLine(Process::Stream::kOut), "up");
    pid = p.Pid();
  }
  // Reaped: the process id no longer names our child.
  EXPECT_EQ(::kill(pid, 0), -1);
}

int ConnectLoopback(int port, bool nonblocking) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    // close may change errno, so it is saved and restored for the caller's check.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Stops at end of stream or on an error; either way the data read so far is returned.
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(LoopbackTest, RefusedPortRefuses) {
  int port = RefusedPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(ConnectLoopback(port, false), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(LoopbackTest, BlackholeListenerLeavesConnectsHanging) {
  BlackholeListener hole;
  ASSERT_GT(hole.Port(), 0);
  int fd = ConnectLoopback(hole.Port(), true);
  ASSERT_GE(fd, 0);
  // POLLOUT would report the pending connect completing or failing; 0 after 500 ms means it still
  // hangs.
  pollfd p{fd, POLLOUT, 0};
  EXPECT_EQ(::poll(&p, 1, 500), 0) << "the connect completed or failed";
  ::close(fd);
}

TEST(LoopbackTest, RawServerReadsTheRequestAndRunsTheHandler) {
  RawServer server([](RawConnection& c) {
    // Echoes the whole request (head and body) back as the reply body.
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.request().size()) +
            "\r\n\r\n" + c.request());
  });
  int fd = ConnectLoopback(server.Port(), false);
  ASSERT_GE(fd, 0);
  std::string request =
      "POST /p HTTP/1.1\r\nHost: x\r\ncontent-length: 5\r\n\r\nhello";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // ReadAll ends because the server closes the connection once the handler returns.
  std::string reply = ReadAll(fd);
  ::close(fd);
  EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(request.size()) +
                       "\r\n\r\n" + request);
  EXPECT_EQ(server.Accepted(), 1u);
}

TEST(LoopbackTest, RawServerWithoutHandlerClosesAtOnce) {
  // A null handler with no request reading: the client sees end of stream straight away.
  RawServer server(nullptr, /*read_request=*/false);
  int fd = ConnectLoopback(server.Port(), false);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadAll(fd), "");
  ::close(fd);
}

TEST(LoopbackTest, RawServerStopsWhileAHandlerWaits) {
  int fd = -1;
  {
    // WaitForStop would block the handler for up to 60 s. The destructor must wake it and shut the
    // connection so that ReadAll returns.
    RawServer server([](RawConnection& c) { c.WaitForStop(); });
    fd = ConnectLoopback(server.Port(), false);
    ASSERT_GE(fd, 0);
    std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_GT(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), 0);
    // The handler now waits; the destructor must wake it.
  }
  // Nothing was written before the connection ended.
  EXPECT_EQ(ReadAll(fd), "");
  ::close(fd);
}

TEST(TempDirTest, HoldsFilesAndIsRemovedWithThem) {
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    std::string file = dir.WriteFile("a.json", "{\"x\":1}");
    EXPECT_EQ(file, path + "/a.json");
    EXPECT_EQ(ReadFile(file), "{\"x\":1}");
    // A file in a subdirectory checks that removal is recursive.
    ASSERT_EQ(::mkdir(dir.Join("sub").c_str(), 0700), 0);
    dir.WriteFile("sub/b", "b");
  }
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), -1);
  EXPECT_EQ(ReadFile(path + "/a.json"), std::nullopt);
}

}  // namespace
}  // namespace testkit
