// pemblet watch whose standard output cannot be written: a pipe that nobody
// reads, and a pipe whose reader is gone. A stop must end the watch all the
// same, promptly and in order.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/process.h"
#include "testkit/temp_files.h"
#include "testkit/wait.h"

namespace pemblet {
namespace {

using namespace std::chrono_literals;

// Forty file checks with long names: one cycle prints more than a small
// pipe holds.
std::string ManyChecks(const testkit::TempDir& dir) {
  std::string doc = R"({"recipient_account":"1234567890","interval":"1s","checks":[)";
  for (int i = 0; i < 40; ++i) {
    doc += std::string(i ? "," : "") + R"({"name":"file-)" + std::to_string(i) + "-" +
           std::string(100, 'x') + R"(","type":"file","path":")" + dir.Join("none") + R"("})";
  }
  return doc + "]}";
}

// Whether process `pid` catches signal `sig` (its SigCgt mask says so).
bool Catches(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (sig - 1)) & 1;
  }
  return false;
}

// The watch started with standard output on `out_fd`, input and error on
// /dev/null; -1 when it could not be started.
pid_t StartWatch(const std::string& config, int out_fd) {
  std::vector<std::string> args{testkit::PembletBinary(), "watch", "-config", config, "--dry-run"};
  std::vector<std::string> env;
  for (const auto& [name, value] : testkit::BaseEnv()) env.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A shell starts background commands with SIGINT ignored; start from the
  // default actions, as a service does.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Waits (generously bounded) for the child to end; its wait status, or -1
// after it had to be killed.
int WaitForEnd(pid_t pid) {
  int status = 0;
  const bool ended = testkit::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30s);
  if (ended) return status;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

struct Case {
  const char* name;
  bool reader_gone;  // the read end is closed before the start
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WatchOutput : public testing::TestWithParam<Case> {};

// A termination request ends the watch with status 0 whether its output is
// stuck in a full pipe or refused by a pipe without a reader.
TEST_P(WatchOutput, StopEndsTheWatch) {
  testkit::TempDir dir;
  const std::string config = dir.WriteFile("agent.json", ManyChecks(dir));
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // The smallest pipe: a page.
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  if (GetParam().reader_gone) {
    close(fds[0]);
    fds[0] = -1;
  }
  const pid_t pid = StartWatch(config, fds[1]);
  close(fds[1]);
  ASSERT_GT(pid, 0);

  // Once the watch catches the signal it has started; then it is left to
  // get stuck in its output (or to go on without it).
  ASSERT_TRUE(testkit::WaitUntil([&] { return Catches(pid, SIGTERM); }, 30s));
  EXPECT_TRUE(testkit::WaitUntilAsleep(pid, 30s));
  if (!GetParam().reader_gone) {
    int held = 0;
    ASSERT_EQ(ioctl(fds[0], FIONREAD, &held), 0);
    EXPECT_GT(held, 0);  // the start line went out
  }
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const int status = WaitForEnd(pid);
  ASSERT_NE(status, -1) << "the watch did not end after SIGTERM";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  if (fds[0] >= 0) close(fds[0]);
}

INSTANTIATE_TEST_SUITE_P(Pipes, WatchOutput,
                         testing::Values(Case{"NobodyReads", false}, Case{"ReaderGone", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace pemblet
