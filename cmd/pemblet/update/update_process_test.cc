// The update command as a process: a copy of pemblet in a temporary folder
// updates itself from the release channel at the build's own origin,
// served on loopback (testkit::BuildOrigin), as a user would run it: its
// own path, links, users, the service restart and concurrent runs. Kills
// at each step of the installation go through pemblet-update-driver, the
// same flow with a file system that kills it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include "port/port.h"
#include "testkit/build_origin.h"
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

const std::string kPlatform = std::string(port::BuildOS()) + "/" + std::string(port::BuildArch());

// pemblet, copied to `target`, and a channel at the build's origin whose
// release is the same program with bytes after its end (so that it runs,
// and runs as pemblet 0.4.0, but is told apart by its bytes).
class UpdateExecutableTest : public ::testing::Test, protected testing::Installation {
 protected:
  testkit::BuildOrigin origin{{{"/downloads/pemblet/latest/", channel_dir}}};
  const std::string artefact = thisArtefact();
  std::string release = testkit::ReadFile(testkit::PembletBinary()).value_or("");
  std::string next = release + std::string(4096, '\0');
  testkit::Env env = testkit::BaseEnv();

  void SetUp() override {
    ASSERT_TRUE(origin.Ok()) << origin.Error();
    ASSERT_FALSE(release.empty());
    Write(target, release, 0755);
    Publish("version.txt", "v0.5.0\n");
    Publish(artefact, next);
    WriteSums({artefact});
    origin.Prepare(env);
  }
  std::vector<std::string> ChannelPaths() {
    std::vector<std::string> paths;
    for (const auto& r : origin.Server().Requests()) {
      paths.push_back(r.path.substr(r.path.rfind('/') + 1));
    }
    return paths;
  }
};

TEST_F(UpdateExecutableTest, UpdatesItselfThroughALinkAndTheNewProgramRuns) {
  const std::string link = root.Join("pemblet-link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  testkit::RunResult r = testkit::Run({link, "update", "--check"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "发现新版本：0.5.0（当前 0.4.0）\n运行 pemblet update 安装\n");

  r = testkit::Run({link, "update"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "正在下载 pemblet 0.5.0（" + kPlatform + "）...\n更新完成：0.4.0 → 0.5.0\n");
  EXPECT_EQ(r.err, "");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(Read(target) == next);
  EXPECT_EQ(ModeOf(target), 0755u);
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_TRUE(Entries("pemblet.old").empty());
  // A build without keys never asks for a signature.
  EXPECT_EQ(ChannelPaths(), (std::vector<std::string>{"version.txt", "version.txt",
                                                      "sha256sums.txt", artefact}));
  for (const auto& req : origin.Server().Requests()) {
    EXPECT_EQ(req.Header("User-Agent").value_or(""), "pemblet-updater/0.4.0");
  }

  r = testkit::Run({target, "version"}, env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "pemblet 0.4.0\n");
}

TEST_F(UpdateExecutableTest, UsageErrorsReachNoNetwork) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"x"}, "update 不接受位置参数\n"},
      {{"-check", "-force"}, "--check 不能与 --force 或 --restart-service 同时使用\n"},
      {{"-check", "-restart-service"}, "--check 不能与 --force 或 --restart-service 同时使用\n"},
  };
  for (const auto& [args, want] : cases) {
    std::vector<std::string> argv = {target, "update"};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::RunResult r = testkit::Run(argv, env);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, want);
  }
  testkit::RunResult r = testkit::Run({target, "update", "-nope"}, env);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("flag provided but not defined: -nope\n用法：pemblet update [选项]\n", 0), 0u)
      << r.err;
  EXPECT_TRUE(origin.Server().Requests().empty());
}

// As an ordinary user: a folder that refuses new files makes the download
// fail, without the hint; a folder that takes new files but protects the
// program from being moved makes the installation fail, with the hint.
TEST_F(UpdateExecutableTest, AccessRefused) {
  if (testkit::Run({"setpriv", "--version"}, env).status != 0) GTEST_SKIP() << "no setpriv";
  // The test CA where nobody may read it.
  if (env.count("SSL_CERT_FILE") != 0) {
    const std::string ca = root.Join("ca.pem");
    Write(ca, testkit::ReadFile(env["SSL_CERT_FILE"]).value_or(""), 0644);
    env["SSL_CERT_FILE"] = ca;
  }
  const std::vector<std::string> nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                           "--clear-groups", target, "update"};
  testkit::RunResult r = testkit::Run(nobody, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "正在下载 pemblet 0.5.0（" + kPlatform + "）...\n");
  EXPECT_EQ(r.err, "下载更新失败：无法在安装目录创建临时文件: open " + bin_dir +
                       "/.pemblet-update-" + r.err.substr(r.err.find("update-") + 7, 16) +
                       ": Permission denied\n");
  EXPECT_TRUE(Read(target) == release);

  // Sticky and open to all: nobody may add files but not move root's.
  ASSERT_EQ(::chmod(bin_dir.c_str(), 01777), 0);
  r = testkit::Run(nobody, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("安装更新失败：无法备份当前程序: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\n请尝试使用 sudo pemblet update\n"), std::string::npos) << r.err;
  EXPECT_TRUE(Read(target) == release);
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_TRUE(Entries("pemblet.old").empty());
  EXPECT_TRUE(Entries(".pemblet.update-lock").empty());
}

TEST_F(UpdateExecutableTest, RestartThroughAFakeSystemctl) {
  if (port::BuildOS() != "linux") GTEST_SKIP() << "the service restart is for Linux";
  testkit::TempDir tools;
  ::chmod(tools.path().c_str(), 0755);
  Write(tools.Join("systemctl"), "#!/bin/sh\necho \"Unit $2.service not found.\" >&2\nexit 5\n");
  env["PATH"] = tools.path() + ":" + env["PATH"];
  testkit::RunResult r = testkit::Run({target, "update", "-restart-service"}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "正在下载 pemblet 0.5.0（" + kPlatform + "）...\n更新完成：0.4.0 → 0.5.0\n");
  EXPECT_EQ(r.err,
            "CLI 已更新，但重启 pemblet-agent 失败：Unit pemblet-agent.service not found.: exit "
            "status 5\n");
  EXPECT_TRUE(Read(target) == next);

  Write(target, release, 0755);
  Write(tools.Join("systemctl"), "#!/bin/sh\nexit 0\n");
  r = testkit::Run({target, "update", "-restart-service"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "正在下载 pemblet 0.5.0（" + kPlatform + "）...\n更新完成：0.4.0 → 0.5.0\n"
                   "pemblet-agent 已重启\n");
}

// Several updates of one executable at once. Each run either installs or
// says plainly why it did not; none stumbles over its own path once another
// run has replaced the file it was started from. The file is whole at the
// end and runs.
TEST_F(UpdateExecutableTest, ConcurrentUpdatesOfOneExecutable) {
  const std::string busy = "无法更新：另一个 pemblet update 正在更新 " + target + "\n";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Write(target, release, 0755);
    std::vector<std::unique_ptr<testkit::Process>> runs;
    for (int i = 0; i < 6; ++i) {
      runs.push_back(std::make_unique<testkit::Process>(
          std::vector<std::string>{target, "update", "-force"}, env));
    }
    int installed = 0;
    for (auto& p : runs) {
      const testkit::RunResult r = p->Wait();
      EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
      if (r.status == 0) {
        ++installed;
        EXPECT_EQ(r.out, "正在下载 pemblet 0.5.0（" + kPlatform + "）...\n更新完成：0.4.0 → 0.5.0\n");
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, busy);
      }
    }
    EXPECT_GE(installed, 1);
    EXPECT_TRUE(Read(target) == next);
    EXPECT_EQ(ModeOf(target), 0755u);
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_TRUE(Entries("pemblet.old").empty());
    EXPECT_TRUE(Entries(".pemblet.update-lock").empty());
    EXPECT_EQ(testkit::Run({target, "version"}, env).out, "pemblet 0.4.0\n");
  }
}

// The process is killed before each step of download and install in turn,
// and once the run completes: the target is always the complete old or the
// complete new program, and it still runs. (pemblet-update-driver: the
// update flow with a file system that kills it, against a loopback channel.)
TEST(UpdateKilled, AtEveryStep) {
  testing::Installation inst;
  testing::ReleaseChannel channel{inst.channel_dir};
  ASSERT_TRUE(channel.Ok());
  const std::string driver = testkit::ReadFile(PEMBLET_UPDATE_DRIVER).value_or("");
  const std::string release = testkit::ReadFile(testkit::PembletBinary()).value_or("");
  ASSERT_FALSE(driver.empty());
  ASSERT_FALSE(release.empty());
  inst.Publish("version.txt", "v0.5.0\n");
  inst.Publish(thisArtefact(), release);
  inst.WriteSums({thisArtefact()});
  const testkit::Env env = testkit::BaseEnv();

  int completed_at = 0;
  for (int step = 1; step <= 20 && completed_at == 0; ++step) {
    SCOPED_TRACE(step);
    inst.Write(inst.target, driver, 0755);
    testkit::RunResult r =
        testkit::Run({inst.target, channel.Origin(), std::to_string(step)}, env);
    if (r.status == 0) {
      completed_at = step;
    } else {
      EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
    }
    const std::string now = inst.Read(inst.target);
    EXPECT_TRUE(now == driver || now == release) << "target has " << now.size() << " bytes";
    EXPECT_EQ(inst.ModeOf(inst.target), 0755u);
    const bool is_new = now == release;
    testkit::RunResult v = testkit::Run(
        is_new ? std::vector<std::string>{inst.target, "version"} : std::vector{inst.target}, env);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, is_new ? "pemblet 0.4.0\n" : "pemblet-update-driver\n");
    for (const std::string& f : inst.Leftovers()) ::unlink((inst.bin_dir + "/" + f).c_str());
  }
  // lock, create, write, fsync, close, stat, chmod, remove, link, rename,
  // fsync-dir, remove, unlock: thirteen steps, so the fourteenth kill never
  // comes.
  EXPECT_EQ(completed_at, 14);
}

}  // namespace
}  // namespace pemblet::update
