// The update flow as a process: a copy of pemblet-update-driver in a
// temporary folder updates itself from a loopback channel, as a user would
// run pemblet, with its own path, signals, users and concurrent runs.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "port/port.h"
#include "testkit/process.h"
#include "testkit/temp_files.h"
#include "update/channel.h"
#include "update/testing/installation.h"
#include "update/testing/release_channel.h"

namespace pemblet::update {
namespace {

std::string thisArtefact() {
  base::Result<std::string> name = updateBinaryName(port::BuildOS(), port::BuildArch());
  return name.ok() ? *name : "pemblet-unsupported";
}

class UpdateProcessTest : public ::testing::Test, protected testing::Installation {
 protected:
  testing::ReleaseChannel channel{channel_dir};
  const std::string artefact = thisArtefact();
  std::string driver = testkit::ReadFile(PEMBLET_UPDATE_DRIVER).value_or("");
  std::string release = testkit::ReadFile(testkit::PembletBinary()).value_or("");
  testkit::Env env = testkit::BaseEnv();

  void SetUp() override {
    ASSERT_TRUE(channel.Ok());
    ASSERT_FALSE(driver.empty());
    ASSERT_FALSE(release.empty());
    Write(target, driver, 0755);
    Publish("version.txt", "v0.5.0\n");
    Publish(artefact, release);
    WriteSums({artefact});
  }
  std::vector<std::string> Argv(std::vector<std::string> args, const std::string& exe = "",
                                int kill_at = 0) {
    args.insert(args.begin(), {exe.empty() ? target : exe, channel.Origin(), std::to_string(kill_at)});
    return args;
  }
  testkit::RunResult Update(std::vector<std::string> args, const std::string& exe = "") {
    return testkit::Run(Argv(std::move(args), exe), env);
  }
};

TEST_F(UpdateProcessTest, UpdatesItselfThroughALinkAndTheNewProgramRuns) {
  const std::string link = root.Join("pemblet-link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  testkit::RunResult r = Update({"--check"}, link);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "发现新版本：0.5.0（当前 0.4.0）\n运行 pemblet update 安装\n");

  r = Update({}, link);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "正在下载 pemblet 0.5.0（" + std::string(port::BuildOS()) + "/" +
                       std::string(port::BuildArch()) + "）...\n更新完成：0.4.0 → 0.5.0\n");
  EXPECT_EQ(r.err, "");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(Read(target) == release);
  EXPECT_EQ(ModeOf(target), 0755u);
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_TRUE(Entries("pemblet.old").empty());

  r = testkit::Run({target, "version"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "pemblet 0.4.0\n");
}

// pemblet itself refuses usage errors before it reaches any channel.
TEST_F(UpdateProcessTest, UsageErrorsReachNoNetwork) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"x"}, "update 不接受位置参数\n"},
      {{"-check", "-force"}, "--check 不能与 --force 或 --restart-service 同时使用\n"},
      {{"-check", "-restart-service"}, "--check 不能与 --force 或 --restart-service 同时使用\n"},
  };
  for (const auto& [args, want] : cases) {
    std::vector<std::string> argv = {testkit::PembletBinary(), "update"};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::RunResult r = testkit::Run(argv, env);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, want);
  }
  testkit::RunResult r = testkit::Run({testkit::PembletBinary(), "update", "-nope"}, env);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("flag provided but not defined: -nope\n用法：pemblet update [选项]\n", 0), 0u)
      << r.err;
}

// The process is killed before each step of download and install in turn,
// and once the run completes: the target is always the complete old or the
// complete new program, and it still runs.
TEST_F(UpdateProcessTest, KilledAtEveryStep) {
  int completed_at = 0;
  for (int step = 1; step <= 20 && completed_at == 0; ++step) {
    SCOPED_TRACE(step);
    Write(target, driver, 0755);
    testkit::RunResult r = testkit::Run(Argv({}, "", step), env);
    if (r.status == 0) {
      completed_at = step;
    } else {
      EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
    }
    const std::string now = Read(target);
    EXPECT_TRUE(now == driver || now == release) << "target has " << now.size() << " bytes";
    EXPECT_EQ(ModeOf(target), 0755u);
    const bool is_new = now == release;
    testkit::RunResult v =
        testkit::Run(is_new ? std::vector<std::string>{target, "version"} : std::vector{target}, env);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, is_new ? "pemblet 0.4.0\n" : "pemblet-update-driver\n");
    for (const std::string& f : Leftovers()) ::unlink((bin_dir + "/" + f).c_str());
  }
  // lock, create, write, fsync, close, stat, chmod, remove, link, rename,
  // fsync-dir, remove, unlock: thirteen steps, so the fourteenth kill never
  // comes.
  EXPECT_EQ(completed_at, 14);
}

// As an ordinary user: a folder that refuses new files makes the download
// fail, without the hint; a folder that takes new files but protects the
// program from being moved makes the installation fail, with the hint.
TEST_F(UpdateProcessTest, AccessRefused) {
  if (testkit::Run({"setpriv", "--version"}, env).status != 0) GTEST_SKIP() << "no setpriv";
  std::vector<std::string> nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                     "--clear-groups"};
  const std::vector<std::string> update = Argv({});
  nobody.insert(nobody.end(), update.begin(), update.end());
  testkit::RunResult r = testkit::Run(nobody, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("正在下载 pemblet 0.5.0（", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "下载更新失败：无法在安装目录创建临时文件: open " + bin_dir +
                       "/.pemblet-update-" + r.err.substr(r.err.find("update-") + 7, 16) +
                       ": Permission denied\n");
  EXPECT_TRUE(Read(target) == driver);

  // Sticky and open to all: nobody may add files but not move root's.
  ASSERT_EQ(::chmod(bin_dir.c_str(), 01777), 0);
  r = testkit::Run(nobody, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("安装更新失败：无法备份当前程序: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\n请尝试使用 sudo pemblet update\n"), std::string::npos) << r.err;
  EXPECT_TRUE(Read(target) == driver);
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_TRUE(Entries("pemblet.old").empty());
}

TEST_F(UpdateProcessTest, RestartThroughAFakeSystemctl) {
  if (port::BuildOS() != "linux") GTEST_SKIP() << "the service restart is for Linux";
  testkit::TempDir tools;
  ::chmod(tools.path().c_str(), 0755);
  Write(tools.Join("systemctl"), "#!/bin/sh\necho \"Unit $2.service not found.\" >&2\nexit 5\n");
  env["PATH"] = tools.path() + ":" + env["PATH"];
  testkit::RunResult r = Update({"-restart-service"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("）...\n更新完成：0.4.0 → 0.5.0\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err,
            "CLI 已更新，但重启 pemblet-agent 失败：Unit pemblet-agent.service not found.: exit "
            "status 5\n");
  EXPECT_TRUE(Read(target) == release);

  Write(target, driver, 0755);
  Write(tools.Join("systemctl"), "#!/bin/sh\nexit 0\n");
  r = Update({"-restart-service"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("更新完成：0.4.0 → 0.5.0\npemblet-agent 已重启\n"), std::string::npos)
      << r.out;
}

// Several updates of one executable at once. Each run either installs or
// says plainly why it did not; none stumbles over its own path once another
// run has replaced the file it was started from. The file is whole at the
// end and runs.
TEST_F(UpdateProcessTest, ConcurrentUpdatesOfOneExecutable) {
  // The new release: this same program with bytes after its end, so that
  // each installed copy can update again.
  const std::string next = driver + std::string(4096, '\0');
  Publish(artefact, next);
  WriteSums({artefact});
  const std::string busy = "无法更新：另一个 pemblet update 正在更新 " + target + "\n";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Write(target, driver, 0755);
    std::vector<std::unique_ptr<testkit::Process>> runs;
    for (int i = 0; i < 6; ++i) {
      runs.push_back(std::make_unique<testkit::Process>(Argv({"-force"}), env));
    }
    int installed = 0;
    for (auto& p : runs) {
      const testkit::RunResult r = p->Wait();
      EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
      if (r.status == 0) {
        ++installed;
        EXPECT_NE(r.out.find("更新完成：0.4.0 → 0.5.0\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.err, busy);
      }
    }
    EXPECT_GE(installed, 1);
    EXPECT_TRUE(Read(target) == next);
    EXPECT_EQ(ModeOf(target), 0755u);
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_TRUE(Entries("pemblet.old").empty());
    EXPECT_TRUE(Entries(".pemblet.update-lock").empty());
    EXPECT_EQ(testkit::Run({target}, env).out, "pemblet-update-driver\n");
  }
}

}  // namespace
}  // namespace pemblet::update
