/*
 * Tests the child-process helpers by running real shells and commands through Run and Process and
 * checking the status, output, timeouts and environment they report. Run's exit and signal
 * statuses are checked through a parameterised suite. Process's line reading, signalling and
 * destructor are driven step by step against scripts that block until told otherwise. ApplyEnv and
 * RunPemblet get one case each.
 */
#include "testkit/process.h"

#include <signal.h>

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

namespace testkit {
namespace {

// One parameterised case: a shell script and the status Run must report for it.
struct StatusCase {
  std::string script;
  int status;
};

class RunStatusTest : public ::testing::TestWithParam<StatusCase> {};

// Each case runs under BaseEnv only, and stderr is printed on failure so an unexpected status
// shows the shell's message.
TEST_P(RunStatusTest, ReportsExitStatusOrSignal) {
  RunResult r = testkit::Run({"/bin/sh", "-c", GetParam().script}, BaseEnv());
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_FALSE(r.timed_out);
}

// Signals follow the shell convention of 128 plus the signal number, so `kill -KILL $$`, where the
// shell kills itself, must report 128 + 9 = 137.
INSTANTIATE_TEST_SUITE_P(Statuses, RunStatusTest,
                         ::testing::Values(StatusCase{"exit 0", 0}, StatusCase{"exit 1", 1},
                                           StatusCase{"exit 2", 2}, StatusCase{"exit 255", 255},
                                           StatusCase{"kill -TERM $$", 128 + SIGTERM},
                                           StatusCase{"kill -KILL $$", 128 + SIGKILL}));

TEST(RunTest, KeepsStandardOutputAndErrorApart) {
  // The two streams are interleaved in time, so the expected out holds both stdout writes joined
  // and none of the stderr text.
  RunResult r = testkit::Run({"/bin/sh", "-c", "printf 'to out\\n'; printf 'to err' >&2; printf 'more out'"},
                    BaseEnv());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "to out\nmore out");
  EXPECT_EQ(r.err, "to err");
}

TEST(RunTest, SearchesPathForBareNames) {
  // A name without a slash must be found along PATH, which BaseEnv copies from this process.
  RunResult r = testkit::Run({"sh", "-c", "echo found"}, BaseEnv());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "found\n");
}

TEST(RunTest, FeedsStandardInputAndClosesIt) {
  // The input has no final line feed, so cat passes "line two" through unchanged and echo's "end"
  // follows it on the same line.
  RunResult r = testkit::Run({"/bin/sh", "-c", "cat; echo end"}, BaseEnv(), "line one\nline two");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "line one\nline twoend\n");
}

TEST(RunTest, WithoutInputTheChildSeesEndOfInput) {
  // With no input Run closes the child's stdin at once; otherwise cat would wait for input and
  // never return.
  RunResult r = testkit::Run({"/bin/sh", "-c", "cat; echo end"}, BaseEnv());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "end\n");
}

TEST(RunTest, LargeInputAndOutputsDoNotDeadlock) {
  // 4 MiB through cat while 3 MiB go to standard error: every pipe fills
  // up many times over.
  std::string input(4 << 20, 'x');
  // A line feed every 1000 bytes keeps the data line-shaped for cat, and the comparison checks
  // every byte came back in order.
  for (std::size_t i = 0; i < input.size(); i += 1000) input[i] = '\n';
  // The background head writes to stderr while cat copies stdin to stdout, so all three pipes must
  // be served at the same time; `wait` keeps the shell alive until head finishes.
  RunResult r = testkit::Run({"/bin/sh", "-c", "head -c 3145728 /dev/zero >&2 & cat; wait"}, BaseEnv(),
                    input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), input.size());
  EXPECT_TRUE(r.out == input);
  EXPECT_EQ(r.err.size(), 3145728u);
}

TEST(RunTest, ChildThatIgnoresInputDoesNotBreakTheCaller) {
  // The child exits without reading: writing the rest gets EPIPE, which must
  // neither raise SIGPIPE here nor lose the child's output.
  RunResult r = testkit::Run({"/bin/sh", "-c", "echo bye; exit 4"}, BaseEnv(), std::string(8 << 20, 'y'));
  // The exit status and the output written before exit survive the failed write of the unread
  // input.
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "bye\n");
}

TEST(RunTest, PassesExactlyTheGivenEnvironment) {
  // Variables set in this process must not reach the child, which gets only `env`.
  ASSERT_EQ(::setenv("http_proxy", "http://127.0.0.1:9", 1), 0);
  ASSERT_EQ(::setenv("PEMBLET_API_KEY", "should-not-leak", 1), 0);
  Env env = BaseEnv();
  env["PEMBLET_RECIPIENT"] = "1234567890";
  RunResult r = testkit::Run({"/usr/bin/env"}, env);
  ::unsetenv("http_proxy");
  ::unsetenv("PEMBLET_API_KEY");
  // The variables were unset just above, before this assertion can return early from the test.
  ASSERT_EQ(r.status, 0) << r.err;

  Env seen;
  std::istringstream lines(r.out);
  // Each line of /usr/bin/env's output is NAME=value; splitting at the first '=' keeps any '='
  // inside the value.
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    seen[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_EQ(seen, env);
  // BaseEnv holds exactly PATH, HOME and LANG.
  EXPECT_EQ(BaseEnv().size(), 3u);
  EXPECT_EQ(BaseEnv().at("LANG"), "C.UTF-8");
}

TEST(RunTest, KillsTheChildWhenTheLimitPasses) {
  // exec makes sleep replace the shell, so the child itself is what the limit kills; output
  // written before the kill is kept.
  RunResult r = testkit::Run({"/bin/sh", "-c", "echo started; exec sleep 60"}, BaseEnv(), "", 1s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_EQ(r.out, "started\n");
}

TEST(RunTest, TheLimitAlsoEndsDescendantsHoldingThePipes) {
  // The background sleep inherits the output pipes, so the limit must reach the whole process
  // group or the pipes would stay open.
  RunResult r = testkit::Run({"/bin/sh", "-c", "sleep 60 & sleep 60"}, BaseEnv(), "", 1s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.status, 128 + SIGKILL);
}

TEST(RunTest, ReportsAProgramThatCannotStart) {
  // An unstartable program reports 127, the shell's code for a command not found, with the
  // system's error text on stderr.
  RunResult r = testkit::Run({"/nonexistent/program"}, BaseEnv());
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("No such file"), std::string::npos) << r.err;
}

TEST(ProcessTest, ReadsLinesAsTheyComeAndStopsOnASignal) {
  // Sleeping in the background and waiting on it lets the shell run its TERM trap at once rather
  // than after a foreground sleep ends.
  Process p({"/bin/sh", "-c",
             "trap 'echo stopping; exit 7' TERM; echo ready >&2; echo first; "
             "while :; do sleep 5 >/dev/null 2>&1 & wait $!; done"},
            BaseEnv());
  ASSERT_TRUE(p.Started()) << p.StartError();
  // The child writes "ready" only after installing the trap, so waiting for it ensures SIGTERM
  // reaches the trap.
  EXPECT_EQ(p.WaitForLine(Process::Stream::kErr, "ready"), "ready");
  EXPECT_EQ(p.ReadLine(Process::Stream::kOut), "first");
  ASSERT_TRUE(p.Signal(SIGTERM));
  RunResult r = p.Wait();
  EXPECT_EQ(r.status, 7);
  EXPECT_FALSE(r.timed_out);
  // Lines taken by ReadLine and WaitForLine are still part of the final out and err.
  EXPECT_EQ(r.out, "first\nstopping\n");
  EXPECT_EQ(r.err, "ready\n");
}

TEST(ProcessTest, ReadLineEndsWithTheStream) {
  Process p({"/bin/sh", "-c", "printf 'a\\nb'"}, BaseEnv());
  // The last line has no line feed, so "b" is returned only once stdout reaches its end; after
  // that ReadLine gives nothing.
  EXPECT_EQ(p.ReadLine(Process::Stream::kOut), "a");
  EXPECT_EQ(p.ReadLine(Process::Stream::kOut), "b");
  EXPECT_EQ(p.ReadLine(Process::Stream::kOut), std::nullopt);
  // Stderr closes without output, so the search ends with nothing rather than waiting out its
  // limit.
  EXPECT_EQ(p.WaitForLine(Process::Stream::kErr, "x"), std::nullopt);
  EXPECT_EQ(p.Wait().status, 0);
}

TEST(ProcessTest, DestructorKillsARunningChild) {
  pid_t pid;
  {
    Process p({"/bin/sh", "-c", "echo up; exec sleep 60"}, BaseEnv());
    ASSERT_EQ(p.ReadLine(Process::Stream::kOut), "up");
    // The pid is kept to check after the destructor has run.
    pid = p.Pid();
  }
  // Reaped: the process id no longer names our child.
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(ApplyEnvTest, SetsFillsInAndUnsets) {
  Env env{{"KEEP", "k"}, {"DROP", "d"}, {"CHANGE", "old"}};
  // "{p}" is replaced by "h" in every value given, DROP is removed, and KEEP, untouched by the
  // changes, stays.
  ApplyEnv(env, {{"DROP", std::nullopt}, {"CHANGE", "http://{p}/x"}, {"NEW", "{p}{p}"}}, "{p}", "h");
  EXPECT_EQ(env, (Env{{"KEEP", "k"}, {"CHANGE", "http://h/x"}, {"NEW", "hh"}}));
}

TEST(RunPembletTest, RunsTheCommandWithTheGivenEnvironment) {
  Env env = BaseEnv();
  // The key is padded with whitespace so that RunPemblet's leak check must trim it before
  // searching the output.
  env["PEMBLET_API_KEY"] = " not-a-real-key\n";
  RunResult r = RunPemblet("version", {}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace testkit
