#include "update/update_command.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "update/channel.h"
#include "update/testing/fault_file_system.h"
#include "update/testing/installation.h"
#include "update/testing/release_channel.h"

namespace pemblet::update {
namespace {

const std::string kArtefact = "pemblet-linux-amd64";

// runUpdateCommand with its seams pointed at a loopback channel and a
// target in a temporary folder.
class UpdateCommandTest : public ::testing::Test, protected testing::Installation {
 protected:
  testing::ReleaseChannel channel{channel_dir};
  int restarts = 0;
  base::Error restart_error;
  cli::Output out, err;

  void SetUp() override {
    ASSERT_TRUE(channel.Ok());
    channel.ClearOverrides();
    updateBaseURL = channel.BaseURL();
    updatePlatform = {"linux", "amd64"};
    executablePath = [this]() -> base::Result<std::string> { return target; };
    restartMonitor = [this] {
      ++restarts;
      return restart_error;
    };
    Write(target, "old-executable", 0750);
    Publish("version.txt", "v0.5.0\n");
    Publish(kArtefact, "new-executable");
    Publish("pemblet-darwin-arm64", "darwin-executable");
    WriteSums({kArtefact, "pemblet-darwin-arm64"});
  }
  void TearDown() override {
    saved.Restore();
    setUpdateFileSystem(nullptr);
  }
  int Run(std::vector<std::string> args) {
    out.Clear();
    err.Clear();
    cli::Input in("");
    return runUpdateCommand(args, in, out, err);
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& s : channel.Requests()) paths.push_back(s.path.substr(s.path.rfind('/') + 1));
    return paths;
  }

 private:
  struct Saved {
    std::string url = updateBaseURL;
    Platform platform = updatePlatform;
    std::function<base::Result<std::string>()> exe = executablePath;
    std::function<base::Error()> restart = restartMonitor;
    bool enabled = selfUpdateEnabled;
    void Restore() const {
      updateBaseURL = url;
      updatePlatform = platform;
      executablePath = exe;
      restartMonitor = restart;
      selfUpdateEnabled = enabled;
    }
  } saved;
};

TEST_F(UpdateCommandTest, RefusedBeforeAnyNetworkAccess) {
  struct Case {
    std::vector<std::string> args;
    Platform platform;
    int status;
    std::string err;
  };
  const Platform linux{"linux", "amd64"};
  const std::string usage =
      "用法：pemblet update [选项]\n"
      "  -check\n    \t只检查是否有新版本\n"
      "  -force\n    \t即使版本相同也重新安装\n"
      "  -restart-service\n    \t更新后重启 pemblet-agent（仅 Linux）\n";
  const Case cases[] = {
      {{"-h"}, linux, 0, usage},
      {{"--help", "x"}, linux, 0, usage},
      {{"-x"}, linux, 2, "flag provided but not defined: -x\n" + usage},
      {{"-check=maybe"}, linux, 2,
       "invalid boolean value \"maybe\" for -check: parse error\n" + usage},
      {{"now"}, linux, 2, "update 不接受位置参数\n"},
      {{"-check", "-force", "now"}, linux, 2, "update 不接受位置参数\n"},
      {{"-check", "-force"}, linux, 2, "--check 不能与 --force 或 --restart-service 同时使用\n"},
      {{"--check", "--restart-service"}, linux, 2,
       "--check 不能与 --force 或 --restart-service 同时使用\n"},
      {{"-restart-service"}, {"darwin", "arm64"}, 2, "--restart-service 仅支持 Linux\n"},
      {{"-restart-service"}, {"windows", "amd64"}, 2, "--restart-service 仅支持 Linux\n"},
      {{"-check"}, {"windows", "arm64"}, 2, "当前平台暂不支持自动更新：windows/arm64\n"},
      {{}, {"linux", "riscv64"}, 2, "当前平台暂不支持自动更新：linux/riscv64\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    updatePlatform = c.platform;
    EXPECT_EQ(Run(c.args), c.status);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), c.err);
  }
  EXPECT_TRUE(channel.Requests().empty());
}

TEST_F(UpdateCommandTest, PackageManagedBuildRefuses) {
  selfUpdateEnabled = false;
  EXPECT_EQ(Run({"-check"}), 2);
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(err.str().find("软件包管理器"), std::string::npos) << err.str();
  EXPECT_EQ(Run({}), 2);
  EXPECT_TRUE(channel.Requests().empty());
  EXPECT_EQ(Read(target), "old-executable");
}

TEST_F(UpdateCommandTest, CheckOnly) {
  EXPECT_EQ(Run({"-check"}), 0);
  EXPECT_EQ(out.str(), "发现新版本：0.5.0（当前 0.4.0）\n运行 pemblet update 安装\n");
  EXPECT_EQ(err.str(), "");
  // An older published version is new too; "v" before the same version is equal.
  Publish("version.txt", "0.3.9");
  EXPECT_EQ(Run({"--check"}), 0);
  EXPECT_EQ(out.str(), "发现新版本：0.3.9（当前 0.4.0）\n运行 pemblet update 安装\n");
  Publish("version.txt", " v0.4.0 \n");
  EXPECT_EQ(Run({"-check"}), 0);
  EXPECT_EQ(out.str(), "当前已是最新版本：0.4.0\n");
  EXPECT_EQ(Paths(), (std::vector<std::string>{"version.txt", "version.txt", "version.txt"}));
  EXPECT_EQ(Read(target), "old-executable");
}

// The channel chooses the version text: its controls and bytes that are not
// UTF-8 are shown escaped, in every line that names it.
TEST_F(UpdateCommandTest, PublishedVersionIsShownEscaped) {
  Publish("version.txt", "0.5.0\x1b[2J\x07\xff\n");
  EXPECT_EQ(Run({"-check"}), 0);
  EXPECT_EQ(out.str(), "发现新版本：0.5.0\\x1b[2J\\a\\xff（当前 0.4.0）\n运行 pemblet update 安装\n");
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(out.str(),
            "正在下载 pemblet 0.5.0\\x1b[2J\\a\\xff（linux/amd64）...\n"
            "更新完成：0.4.0 → 0.5.0\\x1b[2J\\a\\xff\n");
  EXPECT_EQ(Read(target), "new-executable");
}

TEST_F(UpdateCommandTest, SameVersionWithoutForce) {
  Publish("version.txt", "0.4.0");
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(out.str(), "当前已是最新版本：0.4.0\n");
  EXPECT_EQ(Paths(), (std::vector<std::string>{"version.txt"}));
}

TEST_F(UpdateCommandTest, InstallsAndKeepsTheModeBits) {
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(out.str(), "正在下载 pemblet 0.5.0（linux/amd64）...\n更新完成：0.4.0 → 0.5.0\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(Read(target), "new-executable");
  EXPECT_EQ(ModeOf(target), 0750u);
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_TRUE(Entries("pemblet.old").empty());
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(Paths(), (std::vector<std::string>{"version.txt", "sha256sums.txt", kArtefact}));
}

TEST_F(UpdateCommandTest, ForceWithTheSameVersion) {
  Publish("version.txt", "v0.4.0");
  EXPECT_EQ(Run({"-force"}), 0);
  EXPECT_EQ(out.str(), "正在下载 pemblet 0.4.0（linux/amd64）...\n更新完成：0.4.0 → 0.4.0\n");
  EXPECT_EQ(Read(target), "new-executable");
}

TEST_F(UpdateCommandTest, OtherPlatformsArtefact) {
  updatePlatform = {"darwin", "arm64"};
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(out.str(), "正在下载 pemblet 0.5.0（darwin/arm64）...\n更新完成：0.4.0 → 0.5.0\n");
  EXPECT_EQ(Read(target), "darwin-executable");
}

TEST_F(UpdateCommandTest, ThroughASymbolicLink) {
  const std::string link = bin_dir + "/pb";
  ASSERT_EQ(::symlink("pemblet", link.c_str()), 0);
  executablePath = [&]() -> base::Result<std::string> { return link; };
  EXPECT_EQ(Run({}), 0) << err.str();
  char buf[64] = {};
  ASSERT_EQ(::readlink(link.c_str(), buf, sizeof buf - 1), 7);
  EXPECT_STREQ(buf, "pemblet");
  EXPECT_EQ(Read(target), "new-executable");
}

TEST_F(UpdateCommandTest, RestartService) {
  EXPECT_EQ(Run({"-restart-service"}), 0);
  EXPECT_EQ(out.str(),
            "正在下载 pemblet 0.5.0（linux/amd64）...\n更新完成：0.4.0 → 0.5.0\n"
            "pemblet-agent 已重启\n");
  EXPECT_EQ(restarts, 1);
  restart_error = base::Error::New("boom: exit status 3");
  EXPECT_EQ(Run({"-restart-service", "-force"}), 1);
  EXPECT_EQ(out.str(), "正在下载 pemblet 0.5.0（linux/amd64）...\n更新完成：0.4.0 → 0.5.0\n");
  EXPECT_EQ(err.str(), "CLI 已更新，但重启 pemblet-agent 失败：boom: exit status 3\n");
  EXPECT_EQ(Read(target), "new-executable");
}

// Failures of the channel and of the path, each with its message; the
// executable stays as it was.
TEST_F(UpdateCommandTest, FailuresBeforeInstalling) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string err;
    std::string out;
  };
  const std::string dl = "正在下载 pemblet 0.5.0（linux/amd64）...\n";
  const std::string other(64, 'a');
  const Case cases[] = {
      {"version 404", [&] { channel.Override("version.txt", {404}); }, "检查更新失败：HTTP 404\n"},
      {"version too large", [&] { Publish("version.txt", std::string(129, '1')); },
       "检查更新失败：响应内容过大\n"},
      {"version refused", [&] { Publish("version.txt", "v\n"); }, "检查更新失败：服务端版本号无效\n"},
      {"sums 204", [&] { channel.Override("sha256sums.txt", {204}); },
       "下载校验文件失败：HTTP 204\n"},
      {"sums too large", [&] { Publish("sha256sums.txt", std::string(65537, '#')); },
       "下载校验文件失败：响应内容过大\n"},
      {"no digest", [&] { Publish("sha256sums.txt", other + "  ./" + kArtefact + "\n"); },
       "校验文件无效：找不到 pemblet-linux-amd64 的 SHA-256\n"},
      {"bad digest", [&] { Publish("sha256sums.txt", other.substr(1) + "  " + kArtefact); },
       "校验文件无效：pemblet-linux-amd64 的 SHA-256 无效\n"},
      {"no path", [&] { executablePath = [] { return base::Result<std::string>(base::Error::New("gone")); }; },
       "无法确定当前程序路径：gone\n"},
      {"dangling link",
       [&] { executablePath = [&]() -> base::Result<std::string> { return bin_dir + "/nothing"; }; },
       "无法解析当前程序路径：realpath " + bin_dir + "/nothing: No such file or directory\n"},
      {"artefact 404", [&] { channel.Override(kArtefact, {404}); }, "下载更新失败：HTTP 404\n", dl},
      {"mismatch", [&] { Publish("sha256sums.txt", other + " *" + kArtefact + "\n"); },
       "更新校验失败：期望 " + other + "，实际 " + SumOf(kArtefact) + "\n", dl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.setup();
    EXPECT_EQ(Run({}), 1);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(Read(target), "old-executable");
    EXPECT_TRUE(Leftovers().empty());
  }
}

TEST_F(UpdateCommandTest, SudoHintOnlyAfterAnInstallRefusal) {
  testing::FaultFileSystem fs;
  setUpdateFileSystem(&fs);
  // create, write, fsync, close, stat, chmod, then remove(.old), link.
  fs.fail = {{8, EACCES}};
  EXPECT_EQ(Run({}), 1);
  EXPECT_EQ(err.str(), "安装更新失败：无法备份当前程序: injected link: Permission denied\n"
                       "请尝试使用 sudo pemblet update\n");
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(Read(target), "old-executable");

  fs = {};
  fs.fail = {{1, EACCES}};
  EXPECT_EQ(Run({}), 1);
  EXPECT_EQ(err.str(), "下载更新失败：无法在安装目录创建临时文件: injected create: Permission denied\n");

  fs = {};
  fs.fail = {{9, EIO}};  // the final rename
  EXPECT_EQ(Run({}), 1);
  EXPECT_EQ(err.str(), "安装更新失败：无法替换当前程序: injected rename: Input/output error\n");
  EXPECT_EQ(Read(target), "old-executable");
  EXPECT_TRUE(Leftovers().empty());
}

// Every step of download and install failing on its own, through the whole
// command: the target is the complete old or new executable and no
// temporary file stays.
TEST_F(UpdateCommandTest, EveryFailingStep) {
  testing::FaultFileSystem trace;
  setUpdateFileSystem(&trace);
  ASSERT_EQ(Run({}), 0) << err.str();
  const std::vector<std::string> steps = trace.steps();
  ASSERT_EQ(steps, (std::vector<std::string>{"create", "write", "fsync", "close", "stat", "chmod",
                                             "remove", "link", "rename", "fsync-dir", "remove"}));
  for (size_t i = 0; i < steps.size(); ++i) {
    for (int code : {EIO, EPERM}) {
      SCOPED_TRACE(steps[i] + " " + std::to_string(code));
      Write(target, "old-executable", 0750);
      testing::FaultFileSystem fs;
      fs.fail = {{static_cast<int>(i + 1), code}};
      setUpdateFileSystem(&fs);
      const int status = Run({});
      const std::string now = Read(target);
      EXPECT_TRUE(now == "old-executable" || now == "new-executable") << now;
      EXPECT_EQ(status == 0, now == "new-executable") << err.str();
      EXPECT_TRUE(Leftovers().empty());
    }
  }
}

}  // namespace
}  // namespace pemblet::update
