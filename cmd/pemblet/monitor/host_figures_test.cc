// This machine's host figures, and a file system that never answers: in
// this process, and through the check and watch commands.
#include "monitor/host_figures.h"

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "testkit/hung_mount.h"
#include "testkit/process.h"
#include "testkit/temp_files.h"
#include "testkit/wait.h"

namespace pemblet::monitor {
namespace {

using namespace std::chrono_literals;

// The kernel's ids of the threads of process `pid`.
std::vector<pid_t> threadsOf(pid_t pid) {
  std::vector<pid_t> out;
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!d) return out;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') out.push_back(static_cast<pid_t>(std::stol(e->d_name)));
  }
  closedir(d);
  return out;
}

// Whether a thread of `pid` sleeps where only a fatal signal wakes it (a
// request to a file system that never answers).
bool stuckInTheKernel(pid_t pid) {
  for (pid_t tid : threadsOf(pid)) {
    if (testkit::TaskState(tid) == 'D') return true;
  }
  return false;
}

TEST(MachineFigures, ThisMachine) {
  auto disk = machineFigures().disk(base::Context::Background(), "/");
  ASSERT_TRUE(disk.ok()) << disk.error().Text();
  EXPECT_GT(disk->used + disk->available, 0);
  auto mem = machineFigures().memory();
  ASSERT_TRUE(mem.ok()) << mem.error().Text();
  EXPECT_GT(mem->used, 0u);
  EXPECT_LE(mem->used, mem->total);
  auto load = machineFigures().load();
  ASSERT_TRUE(load.ok()) << load.error().Text();
  EXPECT_GE(*load, 0);
}

// The disk figures of a hung mount end with the context, and asking again
// while the first request is still stuck waits for that one: the threads
// left behind do not grow with the calls.
TEST(MachineFigures, HungMountEndsWithTheContextAndCostsOneThread) {
  testkit::HungMount mount;
  if (!mount.Ok()) GTEST_SKIP() << mount.Why();
  const std::string path = mount.path() + "/data";
  auto ask = [&path] {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 50 * base::kMillisecond);
    return machineFigures().disk(ctx, path);
  };
  auto first = ask();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().Text(), "statvfs " + path + ": context deadline exceeded");
  ASSERT_TRUE(testkit::WaitUntil([] { return stuckInTheKernel(getpid()); }));
  const size_t threads = threadsOf(getpid()).size();
  for (int i = 0; i < 5; ++i) {
    auto again = ask();
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().Is(base::DeadlineExceeded())) << again.error().Text();
  }
  EXPECT_EQ(threadsOf(getpid()).size(), threads);

  // A cancel ends a wait just the same.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto canceled = machineFigures().disk(ctx, path);
  ASSERT_FALSE(canceled.ok());
  EXPECT_EQ(canceled.error().Text(), "statvfs " + path + ": context canceled");
}

std::string hungDiskConfig(const testkit::TempDir& dir, const std::string& path,
                           const std::string& timeout) {
  return dir.WriteFile("agent.json", R"({"recipient_account":"1234567890","checks":[)"
                                     R"({"name":"挂起","type":"disk","max_percent":90,"path":")" +
                                         path + R"(","timeout":")" + timeout + R"("}]})");
}

// The leak checker of a sanitizer build stops every thread when the
// process ends, and a thread stuck in the file system never stops: the
// commands on the hung mount run without it.
testkit::Env hungMountEnv() {
  testkit::Env env = testkit::BaseEnv();
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string before = asan != nullptr ? asan : "";
  env["ASAN_OPTIONS"] = before + (before.empty() ? "" : ":") + "detect_leaks=0";
  return env;
}

// check ends at the disk check's timeout with the failed result, whatever
// the file system does; its stuck thread does not keep it from ending.
TEST(HungMountCommands, CheckEndsAtTheTimeout) {
  testkit::HungMount mount;
  if (!mount.Ok()) GTEST_SKIP() << mount.Why();
  testkit::TempDir dir;
  const std::string path = mount.path() + "/data";
  const std::string config = hungDiskConfig(dir, path, "1s");
  testkit::RunResult r =
      testkit::RunPemblet("check", {"-config", config}, hungMountEnv(), "", 60s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("[异常] disk     挂起：读取磁盘使用率失败: statvfs " + path +
                            ": context deadline exceeded (",
                        0),
            0u)
      << r.out;
}

// watch stops promptly on a termination request while a disk check is
// stuck on the mount (its timeout far away).
TEST(HungMountCommands, WatchStopsWhileTheDiskIsStuck) {
  testkit::HungMount mount;
  if (!mount.Ok()) GTEST_SKIP() << mount.Why();
  testkit::TempDir dir;
  const std::string path = mount.path() + "/data";
  const std::string config = hungDiskConfig(dir, path, "1h");
  testkit::Process p({testkit::PembletBinary(), "watch", "-config", config, "--dry-run"},
                     hungMountEnv());
  ASSERT_TRUE(p.Started()) << p.StartError();
  ASSERT_TRUE(p.WaitForLine(testkit::Process::Stream::kOut, "佩布列监控已启动", 30s));
  ASSERT_TRUE(testkit::WaitUntil([&p] { return stuckInTheKernel(p.Pid()); }));
  ASSERT_TRUE(p.Signal(SIGTERM));
  testkit::RunResult r = p.Wait(30s);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[异常] disk     挂起：读取磁盘使用率失败: statvfs " + path +
                       ": context canceled ("),
            std::string::npos)
      << r.out;
  const std::string stopped = "佩布列监控已停止\n";
  EXPECT_TRUE(r.out.size() >= stopped.size() &&
              r.out.compare(r.out.size() - stopped.size(), stopped.size(), stopped) == 0)
      << r.out;
}

std::string hungFileConfig(const testkit::TempDir& dir, const std::string& path,
                           const std::string& timeout) {
  return dir.WriteFile("agent.json", R"({"recipient_account":"1234567890","interval":"1h","checks":[)"
                                     R"({"name":"挂起","type":"file","path":")" +
                                         path + R"(","timeout":")" + timeout + R"("}]})");
}

// check ends at a file check's timeout with the failed result, whatever
// the file system does.
TEST(HungMountCommands, CheckOfAFileEndsAtTheTimeout) {
  testkit::HungMount mount;
  if (!mount.Ok()) GTEST_SKIP() << mount.Why();
  testkit::TempDir dir;
  const std::string path = mount.path() + "/heartbeat";
  const std::string config = hungFileConfig(dir, path, "1s");
  const auto start = std::chrono::steady_clock::now();
  testkit::RunResult r =
      testkit::RunPemblet("check", {"-config", config}, hungMountEnv(), "", 60s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("[异常] file     挂起：文件不可访问: stat " + path +
                            ": context deadline exceeded (",
                        0),
            0u)
      << r.out;
  EXPECT_LT(took, 10s) << "the timeout is 1s";
}

// watch whose file check, state directory and metrics file all lie on the
// mount stops promptly on a termination request: while it starts (its
// files not answering) and while its first cycle's check is stuck.
TEST(HungMountCommands, WatchWithItsFilesOnTheMountStopsPromptly) {
  testkit::HungMount mount;
  if (!mount.Ok()) GTEST_SKIP() << mount.Why();
  testkit::TempDir dir;
  const std::string config = hungFileConfig(dir, mount.path() + "/heartbeat", "1h");
  testkit::Env env = hungMountEnv();
  env["PEMBLET_STATE_DIR"] = mount.path() + "/state";
  env["PEMBLET_METRICS_FILE"] = mount.path() + "/pemblet.prom";
  for (const bool started : {false, true}) {
    SCOPED_TRACE(started ? "in the first cycle" : "at start");
    testkit::Process p({testkit::PembletBinary(), "watch", "-config", config, "--dry-run"}, env);
    ASSERT_TRUE(p.Started()) << p.StartError();
    if (started) {
      ASSERT_TRUE(p.WaitForLine(testkit::Process::Stream::kOut, "佩布列监控已启动", 60s));
    }
    // A thread beside the main one (the signal catcher is the first) says
    // that the program runs and stops on a signal; before that, a task in
    // uninterruptible sleep may be one still loading the program.
    ASSERT_TRUE(testkit::WaitUntil(
        [&p] { return threadsOf(p.Pid()).size() >= 2 && stuckInTheKernel(p.Pid()); }));
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.Signal(SIGTERM));
    testkit::RunResult r = p.Wait(30s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    // 100 ms asked for; the margin is for a loaded machine.
    EXPECT_LT(took, 2s);
    const std::string stopped = "佩布列监控已停止\n";
    EXPECT_TRUE(r.out.size() >= stopped.size() &&
                r.out.compare(r.out.size() - stopped.size(), stopped.size(), stopped) == 0)
        << r.out;
  }
}

}  // namespace
}  // namespace pemblet::monitor
