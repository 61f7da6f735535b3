// The update command as a process: a copy of the program (built with the
// test hooks) in a temporary folder updates itself from a loopback channel,
// as a user would run it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include "testkit/default_origin.h"
#include "testkit/process.h"
#include "testkit/temp_files.h"
#include "update/testing/installation.h"
#include "update/testing/release_channel.h"

namespace pemblet::update {
namespace {

const std::string kArtefact = "pemblet-linux-amd64";

class UpdateProcessTest : public ::testing::Test, protected testing::Installation {
 protected:
  testing::ReleaseChannel channel{channel_dir};
  std::string hooked = testkit::ReadFile(PEMBLET_HOOKED_BINARY).value_or("");
  std::string release = testkit::ReadFile(testkit::PembletBinary()).value_or("");
  testkit::Env env = testkit::BaseEnv();

  void SetUp() override {
    ASSERT_TRUE(channel.Ok());
    ASSERT_FALSE(hooked.empty());
    ASSERT_FALSE(release.empty());
    ASSERT_NE(hooked, release);
    Write(target, hooked, 0755);
    Publish("version.txt", "v0.5.0\n");
    Publish(kArtefact, release);
    WriteSums({kArtefact});
    env["PEMBLET_TEST_UPDATE_BASE_URL"] = channel.BaseURL();
  }
  testkit::RunResult Update(std::vector<std::string> args, const std::string& exe = "") {
    args.insert(args.begin(), {exe.empty() ? target : exe, "update"});
    return testkit::Run(args, env);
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
  EXPECT_EQ(r.out, "正在下载 pemblet 0.5.0（linux/amd64）...\n更新完成：0.4.0 → 0.5.0\n");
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

// The release build itself, without hooks, when the build's origin is a
// loopback port (as test builds make it): the channel is served there.
TEST(UpdateReleaseBuild, UpdatesItselfFromTheBuildsOrigin) {
  testkit::DefaultOrigin origin;
  if (!origin.Usable()) GTEST_SKIP() << origin.Reason();
  testing::Installation inst;
  testing::ReleaseChannel channel(inst.channel_dir, origin.Port());
  ASSERT_TRUE(channel.Ok());
  const std::string release = testkit::ReadFile(testkit::PembletBinary()).value_or("");
  ASSERT_FALSE(release.empty());
  // The new release: the same program with a few bytes more at its end.
  const std::string next = release + std::string(4096, '\0');
  inst.Write(inst.target, release, 0700);
  inst.Publish("version.txt", "2027.01\n");
  inst.Publish(kArtefact, next);
  inst.WriteSums({kArtefact});

  testkit::RunResult r = testkit::Run({inst.target, "update"}, testkit::BaseEnv());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "正在下载 pemblet 2027.01（linux/amd64）...\n更新完成：0.4.0 → 2027.01\n");
  EXPECT_TRUE(inst.Read(inst.target) == next);
  EXPECT_EQ(inst.ModeOf(inst.target), 0700u);
  EXPECT_EQ(channel.Requests().at(0).user_agent, "pemblet-updater/0.4.0");
  r = testkit::Run({inst.target, "version"}, testkit::BaseEnv());
  EXPECT_EQ(r.out, "pemblet 0.4.0\n");
}

TEST_F(UpdateProcessTest, UsageErrorsReachNoNetwork) {
  const std::vector<std::vector<std::string>> cases = {
      {"x"}, {"-check", "-force"}, {"-check", "-restart-service"}, {"-nope"}};
  for (const auto& args : cases) {
    testkit::RunResult r = Update(args);
    EXPECT_EQ(r.status, 2) << r.err;
  }
  EXPECT_TRUE(channel.Requests().empty());
  // The release build, without hooks, answers the same.
  testkit::RunResult r = testkit::Run({testkit::PembletBinary(), "update", "a"}, env);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "update 不接受位置参数\n");
}

// The process is killed before each step of download and install in turn,
// and once the run completes: the target is always the complete old or the
// complete new program, and it still runs.
TEST_F(UpdateProcessTest, KilledAtEveryStep) {
  int completed_at = 0;
  for (int step = 1; step <= 20 && completed_at == 0; ++step) {
    SCOPED_TRACE(step);
    Write(target, hooked, 0755);
    env["PEMBLET_TEST_KILL_AT"] = std::to_string(step);
    testkit::RunResult r = Update({});
    if (r.status == 0) {
      completed_at = step;
    } else {
      EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
    }
    const std::string now = Read(target);
    EXPECT_TRUE(now == hooked || now == release) << "target has " << now.size() << " bytes";
    EXPECT_EQ(ModeOf(target), 0755u);
    testkit::RunResult v = testkit::Run({target, "version"}, testkit::BaseEnv());
    EXPECT_EQ(v.out, "pemblet 0.4.0\n");
    for (const std::string& f : Leftovers()) ::unlink((bin_dir + "/" + f).c_str());
  }
  // create, write, fsync, close, stat, chmod, remove, link, rename,
  // fsync-dir, remove: eleven steps, so the twelfth kill never comes.
  EXPECT_EQ(completed_at, 12);
}

// As an ordinary user: a folder that refuses new files makes the download
// fail, without the hint; a folder that takes new files but protects the
// program from being moved makes the installation fail, with the hint.
TEST_F(UpdateProcessTest, AccessRefused) {
  if (testkit::Run({"setpriv", "--version"}, env).status != 0) GTEST_SKIP() << "no setpriv";
  const std::vector<std::string> nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                           "--clear-groups", target, "update"};
  testkit::RunResult r = testkit::Run(nobody, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "正在下载 pemblet 0.5.0（linux/amd64）...\n");
  EXPECT_EQ(r.err, "下载更新失败：无法在安装目录创建临时文件: open " + bin_dir +
                       "/.pemblet-update-" + r.err.substr(r.err.find("update-") + 7, 16) +
                       ": Permission denied\n");
  EXPECT_TRUE(Read(target) == hooked);

  // Sticky and open to all: nobody may add files but not move root's.
  ASSERT_EQ(::chmod(bin_dir.c_str(), 01777), 0);
  r = testkit::Run(nobody, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("安装更新失败：无法备份当前程序: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\n请尝试使用 sudo pemblet update\n"), std::string::npos) << r.err;
  EXPECT_TRUE(Read(target) == hooked);
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_TRUE(Entries("pemblet.old").empty());
}

TEST_F(UpdateProcessTest, RestartThroughAFakeSystemctl) {
  testkit::TempDir tools;
  ::chmod(tools.path().c_str(), 0755);
  Write(tools.Join("systemctl"), "#!/bin/sh\necho \"Unit $2.service not found.\" >&2\nexit 5\n");
  env["PATH"] = tools.path() + ":" + env["PATH"];
  testkit::RunResult r = Update({"-restart-service"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "正在下载 pemblet 0.5.0（linux/amd64）...\n更新完成：0.4.0 → 0.5.0\n");
  EXPECT_EQ(r.err,
            "CLI 已更新，但重启 pemblet-agent 失败：Unit pemblet-agent.service not found.: exit "
            "status 5\n");
  EXPECT_TRUE(Read(target) == release);

  Write(target, hooked, 0755);
  Write(tools.Join("systemctl"), "#!/bin/sh\nexit 0\n");
  r = Update({"-restart-service"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "正在下载 pemblet 0.5.0（linux/amd64）...\n更新完成：0.4.0 → 0.5.0\n"
                   "pemblet-agent 已重启\n");
}

}  // namespace
}  // namespace pemblet::update
