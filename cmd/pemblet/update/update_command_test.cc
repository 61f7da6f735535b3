/*
 * Drives runUpdate in-process against a loopback ReleaseChannel that serves the fixture's channel
 * folder. A TestHost stands in for the machine, and the target is a file in the fixture's bin
 * folder. Each test checks the exit status, the exact standard output and error, which channel
 * files were requested and in what order, and what is left beside the target. SetUp rebuilds the
 * channel files, the host and the target, and looping tests call it again for each case. The
 * channel's request log is never cleared, so tests compare against a count taken before a run.
 */
#include "update/update_command.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "port/port.h"
#include "update/channel.h"
#include "update/testing/fault_file_system.h"
#include "update/testing/installation.h"
#include "update/testing/release_channel.h"
#include "update/testing/signing.h"

namespace pemblet::update {
namespace {

// The artefact name for linux/amd64; SetUp publishes it and lists it in the checksums.
const std::string kArtefact = "pemblet-linux-amd64";

// The machine as a test sets it: the executable's path, a counted restart
// with a chosen outcome, and the real file system or a replacement. For
// the test's thread.
class TestHost : public Host {
 public:
  // Called for each ExecutablePath; SetUp points it at `target`.
  std::function<base::Result<std::string>()> exe;
  int restarts = 0;
  // Returned by every RestartMonitor call; an empty error means the restart succeeded.
  base::Error restart_error;
  // Starts at the host's own real file system; tests point it at a FaultFileSystem to inject
  // failures.
  FileSystem* files = &real_;

  base::Result<std::string> ExecutablePath() override { return exe(); }
  base::Error RestartMonitor() override {
    ++restarts;
    return restart_error;
  }
  FileSystem& Files() override { return *files; }

 private:
  RealFileSystem real_;
};

// runUpdate against a loopback channel, for a target in a temporary folder.
class UpdateCommandTest : public ::testing::Test, protected testing::Installation {
 protected:
  // Built after the Installation base, so channel_dir already exists when serving starts.
  testing::ReleaseChannel channel{channel_dir};
  UpdateSettings settings;
  TestHost host;
  cli::Output out, err;

  void SetUp() override {
    ASSERT_TRUE(channel.Ok());
    channel.ClearOverrides();
    // No trusted keys gives the unsigned flow; SignedChannelTest adds a key.
    settings = {channel.Origin(), "linux", "amd64", true, {}};
    host.exe = [this]() -> base::Result<std::string> { return target; };
    host.files = &real;
    host.restart_error = {};
    // Mode 0750 lets tests see whether the install keeps the target's mode bits.
    Write(target, "old-executable", 0750);
    Publish("version.txt", "v0.5.0\n");
    Publish(kArtefact, "new-executable");
    Publish("pemblet-darwin-arm64", "darwin-executable");
    // The list names both artefacts but not version.txt.
    WriteSums({kArtefact, "pemblet-darwin-arm64"});
  }
  int Run(std::vector<std::string> args) {
    out.Clear();
    err.Clear();
    return runUpdate(args, out, err, settings, host);
  }
  // The last path component of every request so far, across all runs of the test.
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& s : channel.Requests()) paths.push_back(s.path.substr(s.path.rfind('/') + 1));
    return paths;
  }

  RealFileSystem real;
};

struct Platform {
  std::string os;
  std::string arch;
};

TEST_F(UpdateCommandTest, RefusedBeforeAnyNetworkAccess) {
  struct Case {
    std::vector<std::string> args;
    Platform platform;
    int status;
    std::string err;
  };
  const Platform linux{"linux", "amd64"};
  // The flag set's help, written to standard error after the usage line.
  const std::string usage =
      "用法：pemblet update [选项]\n"
      "  -check\n    \t只检查是否有新版本\n"
      "  -force\n    \t即使版本相同也重新安装\n"
      "  -restart-service\n    \t更新后重启 pemblet-agent（仅 Linux）\n";
  // Flags are parsed first, then positional arguments, then the --check combinations, then the
  // --restart-service platform, and last the artefact name. So {-check, -force, now} reports the
  // positional argument, and help wins over the extra argument x.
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
    settings.os = c.platform.os;
    settings.arch = c.platform.arch;
    EXPECT_EQ(Run(c.args), c.status);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), c.err);
  }
  // None of these runs, the successful -h runs included, may reach the channel.
  EXPECT_TRUE(channel.Requests().empty());
}

// A build updated by the package manager says so in its help and refuses
// every run; the command list says so too.
TEST_F(UpdateCommandTest, PackageManagedBuild) {
  settings.self_update = false;
  const std::string note =
      "此安装由系统的软件包管理器负责更新，pemblet update 已停用；请通过软件包管理器升级\n";
  // The note comes right after the usage line in the help, before the flags.
  EXPECT_EQ(Run({"-h"}), 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "用法：pemblet update [选项]\n" + note +
                           "  -check\n    \t只检查是否有新版本\n"
                           "  -force\n    \t即使版本相同也重新安装\n"
                           "  -restart-service\n    \t更新后重启 pemblet-agent（仅 Linux）\n");
  // Refused after flag parsing, with the note alone and status 2.
  EXPECT_EQ(Run({"-check"}), 2);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), note);
  EXPECT_EQ(Run({}), 2);
  EXPECT_EQ(err.str(), note);
  EXPECT_TRUE(channel.Requests().empty());
  EXPECT_EQ(Read(target), "old-executable");

  EXPECT_EQ(updateCommandSummary(false), "已停用：此安装由软件包管理器更新");
  EXPECT_EQ(updateCommandSummary(true), "检查并安装 CLI 更新");
}

TEST_F(UpdateCommandTest, CheckOnly) {
  // The build under test reports 0.4.0; the published v0.5.0 is shown without its v.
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
  // Without keys, --check fetches only version.txt on each run.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"version.txt", "version.txt", "version.txt"}));
  EXPECT_EQ(Read(target), "old-executable");
}

// The channel chooses the version text: its controls and bytes that are not
// UTF-8 are shown escaped, in every line that names it.
TEST_F(UpdateCommandTest, PublishedVersionIsShownEscaped) {
  Publish("version.txt", "0.5.0\x1b[2J\x07\xff\n");
  EXPECT_EQ(Run({"-check"}), 0);
  // ESC, BEL and the 0xff byte appear as \x1b, \a and \xff.
  EXPECT_EQ(out.str(), "发现新版本：0.5.0\\x1b[2J\\a\\xff（当前 0.4.0）\n运行 pemblet update 安装\n");
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(out.str(),
            "正在下载 pemblet 0.5.0\\x1b[2J\\a\\xff（linux/amd64）...\n"
            "更新完成：0.4.0 → 0.5.0\\x1b[2J\\a\\xff\n");
  EXPECT_EQ(Read(target), "new-executable");
}

TEST_F(UpdateCommandTest, SameVersionWithoutForce) {
  // Without the v it still equals the current 0.4.0, so nothing beyond version.txt is fetched.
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
  // The new file keeps the 0750 that the old one had.
  EXPECT_EQ(ModeOf(target), 0750u);
  EXPECT_TRUE(Leftovers().empty());
  // Neither the temporary download nor a backup of the old executable stays beside the target.
  EXPECT_TRUE(Entries("pemblet.old").empty());
  EXPECT_EQ(host.restarts, 0);
  // Unsigned flow order: the version, then the list, then the artefact.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"version.txt", "sha256sums.txt", kArtefact}));
}

TEST_F(UpdateCommandTest, ForceWithTheSameVersion) {
  Publish("version.txt", "v0.4.0");
  EXPECT_EQ(Run({"-force"}), 0);
  // Reinstalls and reports 0.4.0 → 0.4.0.
  EXPECT_EQ(out.str(), "正在下载 pemblet 0.4.0（linux/amd64）...\n更新完成：0.4.0 → 0.4.0\n");
  EXPECT_EQ(Read(target), "new-executable");
}

TEST_F(UpdateCommandTest, OtherPlatformsArtefact) {
  settings.os = "darwin";
  settings.arch = "arm64";
  // The artefact is chosen from the settings, not from the running machine, so the target gets the
  // darwin file.
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(out.str(), "正在下载 pemblet 0.5.0（darwin/arm64）...\n更新完成：0.4.0 → 0.5.0\n");
  EXPECT_EQ(Read(target), "darwin-executable");
}

TEST_F(UpdateCommandTest, ThroughASymbolicLink) {
  const std::string link = bin_dir + "/pb";
  // A relative link, bin/pb → pemblet.
  ASSERT_EQ(::symlink("pemblet", link.c_str()), 0);
  host.exe = [&]() -> base::Result<std::string> { return link; };
  EXPECT_EQ(Run({}), 0) << err.str();
  char buf[64] = {};
  // 7 is the length of "pemblet": the link itself stays as it was, and the file it resolves to is
  // replaced.
  ASSERT_EQ(::readlink(link.c_str(), buf, sizeof buf - 1), 7);
  EXPECT_STREQ(buf, "pemblet");
  EXPECT_EQ(Read(target), "new-executable");
}

TEST_F(UpdateCommandTest, RestartService) {
  EXPECT_EQ(Run({"-restart-service"}), 0);
  EXPECT_EQ(out.str(),
            "正在下载 pemblet 0.5.0（linux/amd64）...\n更新完成：0.4.0 → 0.5.0\n"
            "pemblet-agent 已重启\n");
  EXPECT_EQ(host.restarts, 1);
  // The restart now fails: status 1, but the new executable stays and the success line is still
  // printed.
  host.restart_error = base::Error::New("boom: exit status 3");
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
  // 64 'a' characters: a well-formed digest that matches no published file.
  const std::string other(64, 'a');
  // Each case breaks one step. "no digest" lists ./pemblet-linux-amd64, which the bare name does
  // not match. "bad digest" has 63 characters. "mismatch" uses the * binary marker and gets as far
  // as the download, so only the last two cases print the download line.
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
      {"no path", [&] { host.exe = [] { return base::Result<std::string>(base::Error::New("gone")); }; },
       "无法确定当前程序路径：gone\n"},
      {"dangling link",
       [&] { host.exe = [&]() -> base::Result<std::string> { return bin_dir + "/nothing"; }; },
       "无法解析当前程序路径：realpath " + bin_dir + "/nothing: No such file or directory\n"},
      {"artefact 404", [&] { channel.Override(kArtefact, {404}); }, "下载更新失败：HTTP 404\n", dl},
      {"mismatch", [&] { Publish("sha256sums.txt", other + " *" + kArtefact + "\n"); },
       "更新校验失败：期望 " + other + "，实际 " + SumOf(kArtefact) + "\n", dl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the channel files, host and target before each case, undoing the previous one.
    SetUp();
    c.setup();
    // Every failure here exits with 1, not the usage status 2.
    EXPECT_EQ(Run({}), 1);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(Read(target), "old-executable");
    // This holds after the mismatch too, whose downloaded file is removed.
    EXPECT_TRUE(Leftovers().empty());
  }
}

TEST_F(UpdateCommandTest, SudoHintOnlyAfterAnInstallRefusal) {
  testing::FaultFileSystem fs;
  host.files = &fs;
  // lock, create, write, fsync, close, stat, chmod, then remove(.old), link.
  fs.fail = {{9, EACCES}};
  // Step 9, link, is refused with EACCES, a permission error from replaceExecutable, so the sudo
  // hint follows.
  EXPECT_EQ(Run({}), 1);
  EXPECT_EQ(err.str(), "安装更新失败：无法备份当前程序: injected link: Permission denied\n"
                       "请尝试使用 sudo pemblet update\n");
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(Read(target), "old-executable");

  // Clears the injected failures and the step count.
  fs = {};
  // Step 2, create, fails inside the download; a permission error there gets no hint.
  fs.fail = {{2, EACCES}};
  EXPECT_EQ(Run({}), 1);
  EXPECT_EQ(err.str(), "下载更新失败：无法在安装目录创建临时文件: injected create: Permission denied\n");

  fs = {};
  fs.fail = {{10, EIO}};  // the final rename
  // EIO is not a permission error, so no hint follows, and the old executable stays.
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
  host.files = &trace;
  // A run without faults records the sequence of file operations.
  ASSERT_EQ(Run({}), 0) << err.str();
  const std::vector<std::string> steps = trace.steps();
  ASSERT_EQ(steps, (std::vector<std::string>{"lock", "create", "write", "fsync", "close", "stat",
                                             "chmod", "remove", "link", "rename", "fsync-dir",
                                             "remove", "unlock"}));
  for (size_t i = 0; i < steps.size(); ++i) {
    for (int code : {EIO, EPERM}) {
      SCOPED_TRACE(steps[i] + " " + std::to_string(code));
      Write(target, "old-executable", 0750);
      testing::FaultFileSystem fs;
      // Fails only the (i+1)-th operation; fault steps count from 1.
      fs.fail = {{static_cast<int>(i + 1), code}};
      host.files = &fs;
      const int status = Run({});
      const std::string now = Read(target);
      // Whatever fails, the target must be one executable whole, and status 0 must go with the new
      // one being in place.
      EXPECT_TRUE(now == "old-executable" || now == "new-executable") << now;
      EXPECT_EQ(status == 0, now == "new-executable") << err.str();
      EXPECT_TRUE(Leftovers().empty());
      // The lock file must be gone in every case, the failed ones included.
      EXPECT_TRUE(Entries(".pemblet.update-lock").empty());
    }
  }
}

// While another process updates the same executable, a run says so and
// changes nothing; once that one is done, a run installs. The lock's file
// goes with it.
TEST_F(UpdateCommandTest, AnotherUpdateRunning) {
  // lockPath of bin/pemblet: a hidden file beside the target.
  const std::string lock = bin_dir + "/.pemblet.update-lock";
  int fd = -1;
  ASSERT_EQ(port::TryLockFile(lock, &fd), 0);
  ASSERT_GE(fd, 0);
  // The version and the list are fetched before the lock is tried, and nothing is downloaded.
  EXPECT_EQ(Run({}), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "无法更新：另一个 pemblet update 正在更新 " + target + "\n");
  EXPECT_EQ(Read(target), "old-executable");
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(Paths(), (std::vector<std::string>{"version.txt", "sha256sums.txt"}));

  // Releasing the outside lock lets the next run proceed.
  port::UnlockFile(lock, fd);
  EXPECT_EQ(Run({}), 0) << err.str();
  EXPECT_EQ(Read(target), "new-executable");
  EXPECT_TRUE(Entries(".pemblet.update-lock").empty());

  // A lock file left by a run that was killed locks nothing.
  Write(lock, "", 0600);
  Write(target, "old-executable", 0750);
  // A leftover file that nobody holds does not block the run and is removed afterwards.
  EXPECT_EQ(Run({}), 0) << err.str();
  EXPECT_TRUE(Entries(".pemblet.update-lock").empty());
}

// A build that trusts keys: the checksum list must carry a signature by one
// of them before anything is downloaded.
class SignedChannelTest : public UpdateCommandTest {
 protected:
  // Seeds 1, 2 and 3: the trusted key, a second key for rotation, and one that is never trusted.
  testing::SigningKey key{1}, next_key{2}, stranger{3};
  std::string sums;

  void SetUp() override {
    UpdateCommandTest::SetUp();
    settings.trusted_keys = {key.Public()};
    // Lists version.txt too, so checkVersionFile can match the published version text.
    WriteSums({kArtefact, "pemblet-darwin-arm64", kVersionFileName});
    sums = Read(channel_dir + "/sha256sums.txt");
    // Signs exactly the list's bytes as read back from disk.
    Publish(kSignatureFileName, key.SignatureFile(sums));
  }
};

TEST_F(SignedChannelTest, ValidSignatureInstalls) {
  EXPECT_EQ(Run({}), 0) << err.str();
  EXPECT_EQ(out.str(), "正在下载 pemblet 0.5.0（linux/amd64）...\n更新完成：0.4.0 → 0.5.0\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(Read(target), "new-executable");
  // Signed flow order: the version, the list, the signature, the artefact.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"version.txt", "sha256sums.txt",
                                               "sha256sums.txt.sig", kArtefact}));
  // Request 2 is the signature; its User-Agent carries the build's version.
  EXPECT_EQ(channel.Requests().at(2).user_agent, "pemblet-updater/0.4.0");
  // --check verifies the version text too, and fetches no artefact.
  const size_t before = channel.Requests().size();
  EXPECT_EQ(Run({"-check"}), 0) << err.str();
  EXPECT_EQ(out.str(), "发现新版本：0.5.0（当前 0.4.0）\n运行 pemblet update 安装\n");
  const std::vector<std::string> paths = Paths();
  EXPECT_EQ(std::vector<std::string>(paths.begin() + static_cast<long>(before), paths.end()),
            (std::vector<std::string>{"version.txt", "sha256sums.txt", "sha256sums.txt.sig"}));
}

// The version text counts only when the signed list names its digest: a
// changed version file, an old signed list replayed under another version
// text, and a list without the version line are refused by `update` and by
// `update --check` alike, before any artefact is fetched.
TEST_F(SignedChannelTest, VersionTextMustBeNamedByTheSignedList) {
  // The digest of the version text that SetUp published, the one the signed list names.
  const std::string listed = SumOf(kVersionFileName);
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string err;
  };
  const std::string no_version_line =
      "版本文件校验失败：找不到 version.txt 的 SHA-256\n";
  // The second case publishes a version equal to the current one, but its bytes differ, so the
  // digest refuses it rather than the version. The third re-signs a list without version.txt, so
  // its signature is valid.
  const Case cases[] = {
      {"version text changed",
       [&] { Publish(kVersionFileName, "v0.9.9\n"); },
       "版本文件校验失败：期望 " + listed + "，实际 "},
      {"same version text, not the listed bytes",
       [&] { Publish(kVersionFileName, "v0.4.0\n"); },
       "版本文件校验失败：期望 " + listed + "，实际 "},
      {"signed list without the version line",
       [&] {
         WriteSums({kArtefact});
         Publish(kSignatureFileName, key.SignatureFile(Read(channel_dir + "/sha256sums.txt")));
       },
       no_version_line},
  };
  for (const Case& c : cases) {
    // A plain run, --check and --force must all be refused.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-check"}, {"-force"}}) {
      SCOPED_TRACE(std::string(c.name) + " " + ::testing::PrintToString(args));
      // SetUp restores the list, the signature and the version text each time.
      SetUp();
      c.setup();
      EXPECT_EQ(Run(args), 1);
      EXPECT_EQ(out.str(), "");
      // Matched as a prefix first, since the actual digest depends on what the case published.
      EXPECT_EQ(err.str().rfind(c.err, 0), 0u) << err.str();
      if (c.err != no_version_line) {
        // The actual digest is that of the version text the case published.
        EXPECT_EQ(err.str(), c.err + SumOf(kVersionFileName) + "\n");
      }
      // The signature is the last request, so the refusal comes right after verification.
      EXPECT_EQ(Paths().back(), kSignatureFileName);
      // The request log spans all iterations, so this also covers every earlier run.
      for (const std::string& path : Paths()) EXPECT_NE(path, kArtefact);
      EXPECT_EQ(Read(target), "old-executable");
    }
  }
}

// Without keys, a list that names version.txt as well serves as before.
TEST_F(UpdateCommandTest, VersionLineInAnUnsignedListIsHarmless) {
  WriteSums({kVersionFileName, kArtefact});
  Publish(kVersionFileName, "v0.9.9\n");  // no longer the listed bytes: not checked
  // Without keys checkVersionFile is never reached, so v0.9.9 is taken as published.
  EXPECT_EQ(Run({}), 0) << err.str();
  EXPECT_EQ(out.str(), "正在下载 pemblet 0.9.9（linux/amd64）...\n更新完成：0.4.0 → 0.9.9\n");
  EXPECT_EQ(Read(target), "new-executable");
  EXPECT_EQ(Paths(), (std::vector<std::string>{"version.txt", "sha256sums.txt", kArtefact}));
}

// Rotation: a build that trusts the old and the new key takes a list signed
// by either; the signature file may end without a line feed.
TEST_F(SignedChannelTest, EveryTrustedKeyVerifies) {
  // Both keys are trusted, so a list signed by either must be accepted.
  settings.trusted_keys = {key.Public(), next_key.Public()};
  for (const testing::SigningKey* signer : {&next_key, &key}) {
    Write(target, "old-executable", 0750);
    std::string sig = signer->SignatureFile(sums);
    // Drops the trailing line feed.
    sig.pop_back();
    Publish(kSignatureFileName, sig);
    // Each run installs because the target was reset to the old text and 0.5.0 differs from the
    // current version.
    EXPECT_EQ(Run({}), 0) << err.str();
    EXPECT_EQ(Read(target), "new-executable");
  }
}

// Each refusal: status 1, its message, the artefact never fetched, the
// executable untouched and no file left beside it.
TEST_F(SignedChannelTest, Refusals) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string err;
  };
  // 88 base64 characters and a line feed: 89 bytes.
  const std::string sig = key.SignatureFile(sums);
  const std::string mismatch =
      "签名验证失败：sha256sums.txt 不是由受信任的密钥签名，或签名后已被改动\n";
  // "too large" pads the valid text with line feeds to 1025 bytes. "carriage return" keeps the 88
  // base64 characters but ends with CR LF. "wrong length" signs, then encodes only the first 48 of
  // the 64 signature bytes.
  const Case cases[] = {
      {"no signature file", [&] { ::unlink((channel_dir + "/" + kSignatureFileName).c_str()); },
       "下载签名文件失败：HTTP 404\n"},
      {"signature file answered with 500", [&] { channel.Override(kSignatureFileName, {500}); },
       "下载签名文件失败：HTTP 500\n"},
      {"too large", [&] { Publish(kSignatureFileName, sig + std::string(1025 - sig.size(), '\n')); },
       "下载签名文件失败：响应内容过大\n"},
      {"not base64", [&] { Publish(kSignatureFileName, "-" + sig.substr(1)); },
       "签名文件无效：不是一行 base64 文本\n"},
      {"carriage return", [&] { Publish(kSignatureFileName, sig.substr(0, 88) + "\r\n"); },
       "签名文件无效：不是一行 base64 文本\n"},
      {"empty", [&] { Publish(kSignatureFileName, ""); }, "签名文件无效：不是一行 base64 文本\n"},
      {"wrong length",
       [&] { Publish(kSignatureFileName, testing::encodeBase64(key.Sign(sums).substr(0, 48))); },
       "签名文件无效：签名应为 64 字节，实际为 48 字节\n"},
      {"untrusted key", [&] { Publish(kSignatureFileName, stranger.SignatureFile(sums)); }, mismatch},
      {"list changed after signing",
       [&] { Publish("sha256sums.txt", sums + std::string(64, '0') + "  extra\n"); }, mismatch},
      {"list swapped, signature kept",
       [&] { Publish("sha256sums.txt", std::string(64, 'a') + "  " + kArtefact + "\n"); }, mismatch},
      {"signature of another file", [&] { Publish(kSignatureFileName, key.SignatureFile("v0.5.0\n")); },
       mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case: no overrides, and the original list and signature.
    channel.ClearOverrides();
    Publish("sha256sums.txt", sums);
    Publish(kSignatureFileName, sig);
    c.setup();
    const size_t before = channel.Requests().size();
    // Runs with -force: the refusal must come before any install even when a reinstall is asked
    // for.
    EXPECT_EQ(Run({"-force"}), 1);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(Read(target), "old-executable");
    EXPECT_EQ(ModeOf(target), 0750u);
    // Entries("") lists every name, "." and ".." included, so only pemblet left means that neither
    // a lock file nor a temporary file stays.
    std::vector<std::string> entries = Entries("");
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{".", "..", "pemblet"}));
    const auto requests = channel.Requests();
    // Exactly the version, the list and the signature per run: the artefact is never requested.
    ASSERT_EQ(requests.size(), before + 3);
    EXPECT_EQ(requests.back().path.substr(requests.back().path.rfind('/') + 1), kSignatureFileName);
  }
}

}  // namespace
}  // namespace pemblet::update
