/*
 * Tests downloadUpdateBinary and replaceExecutable on real files in a temporary installation, with
 * artefacts served by a local release channel over HTTP. FaultFileSystem records each file-system
 * step by name and fails chosen steps with a chosen errno. The tests first record a clean run's
 * step list, then fail each step in turn. After each failure they check the error text, that no
 * temporary file is left, and that the target still holds the complete old or the complete new
 * file.
 */
#include "update/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "update/testing/fault_file_system.h"
#include "update/testing/installation.h"
#include "update/testing/release_channel.h"

namespace pemblet::update {
namespace {

// Installation supplies target, bin_dir, channel_dir and the Write, Read, ModeOf, Leftovers and
// Entries helpers used below.
class DownloadTest : public ::testing::Test, protected testing::Installation {
 protected:
  testing::ReleaseChannel channel{channel_dir};
  // The size-limit test streams kMaxArtefactSize + 1 bytes through this client with its 120-second
  // setting.
  base::http::Client client{120 * base::kSecond};

  base::Result<DownloadedFile> Download(const std::string& name, FileSystem& fs) {
    return downloadUpdateBinary(base::Context::Background(), client,
                                channel.BaseURL() + "/" + name, target, fs);
  }
  // With the real file system no step can fail.
  base::Result<DownloadedFile> Download(const std::string& name) {
    RealFileSystem fs;
    return Download(name, fs);
  }
};

TEST_F(DownloadTest, StreamsToAHiddenFileWithItsDigest) {
  ASSERT_TRUE(channel.Ok());
  std::string body;
  // 100000 numbers with commas make 588890 bytes, so the body spans many receive-buffer chunks.
  for (int i = 0; i < 100000; ++i) body += std::to_string(i) + ",";
  Publish("pemblet-linux-amd64", body);
  Write(target, "old", 0755);
  base::Result<DownloadedFile> got = Download("pemblet-linux-amd64");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(dirName(got->path), bin_dir);
  // rfind(prefix, 0) == 0 tests that the path starts with prefix: a hidden file in the target's
  // own directory.
  EXPECT_EQ(got->path.rfind(bin_dir + "/.pemblet-update-", 0), 0u) << got->path;
  EXPECT_EQ(Read(got->path), body);
  EXPECT_EQ(got->digest, SumOf("pemblet-linux-amd64"));
  // Downloading leaves the target alone; only replaceExecutable swaps the new file in.
  EXPECT_EQ(Read(target), "old");
  EXPECT_EQ(channel.Requests().back().user_agent, "pemblet-updater/0.4.0");
}

TEST_F(DownloadTest, PermissionBitsFromTheTarget) {
  Publish("a", "new");
  // The table expects set-id and sticky bits to be dropped, a mode with owner execute to be kept,
  // and one without it to gain 0755 (0644 gives 0755, 0666 gives 0777).
  const std::pair<mode_t, mode_t> cases[] = {
      {0755, 0755}, {0750, 0750}, {0700, 0700}, {0644, 0755}, {0600, 0755},
      {0444, 0755}, {0666, 0777}, {04755, 0755}, {02711, 0711},
  };
  for (const auto& [mode, want] : cases) {
    SCOPED_TRACE(std::to_string(mode));
    Write(target, "old", mode);
    ASSERT_EQ(ModeOf(target), mode);
    base::Result<DownloadedFile> got = Download("a");
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(ModeOf(got->path), want);
    ::unlink(got->path.c_str());
  }
  // A target that cannot be examined.
  ::unlink(target.c_str());
  // With the target gone, Mode fails and the new file gets 0755.
  base::Result<DownloadedFile> got = Download("a");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(ModeOf(got->path), 0755u);
}

TEST_F(DownloadTest, StatusOtherThan200CreatesNoFile) {
  Write(target, "old");
  channel.Override("gone", {404, "", "no such artefact"});
  channel.Override("empty", {204});
  // 204 is a success status but not 200, so accept_body refuses it too; an empty step list shows
  // that no file was ever created.
  for (const auto& [name, want] : {std::pair{"gone", "HTTP 404"}, {"empty", "HTTP 204"}}) {
    testing::FaultFileSystem fs;
    base::Result<DownloadedFile> got = Download(name, fs);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), want);
    EXPECT_TRUE(fs.steps().empty()) << fs.steps().front();
  }
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DownloadTest, RedirectsFollowed) {
  Publish("real", "payload");
  // The client follows the 301 to the real artefact, so the file holds its payload.
  channel.Override("moved", {301, "/downloads/pemblet/latest/real"});
  base::Result<DownloadedFile> got = Download("moved");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(Read(got->path), "payload");
}

TEST_F(DownloadTest, EmptyArtefactIsAFile) {
  Publish("empty", "");
  base::Result<DownloadedFile> got = Download("empty");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(Read(got->path), "");
  // This is the SHA-256 of empty input: an empty body still yields a kept file and a digest.
  EXPECT_EQ(got->digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(DownloadTest, SizeLimitEnforcedWhileCopying) {
  // Exactly kMaxArtefactSize bytes is accepted; one byte more fails and leaves no file behind.
  PublishZeros("exact", kMaxArtefactSize);
  PublishZeros("over", kMaxArtefactSize + 1);
  base::Result<DownloadedFile> got = Download("exact");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  struct stat st {};
  ASSERT_EQ(::stat(got->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kMaxArtefactSize);
  EXPECT_EQ(got->digest, SumOf("exact"));
  ::unlink(got->path.c_str());

  got = Download("over");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "更新文件过大");
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DownloadTest, NameTakenTriesAnother) {
  Publish("a", "new");
  // The first two names are taken.
  testing::FaultFileSystem fs;
  // Keys of fail number the steps from 1 and map each to the errno injected there. Here the first
  // create reports EEXIST, so Create retries under a new random name.
  fs.fail = {{1, EEXIST}};
  base::Result<DownloadedFile> got = Download("a", fs);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_GE(fs.steps().size(), 2u);
  EXPECT_EQ(fs.steps()[0], "create");
  EXPECT_EQ(fs.steps()[1], "create");
}

TEST_F(DownloadTest, EveryFailingStepRemovesTheFile) {
  Publish("a", std::string(300000, 'n'));
  Write(target, "old");
  testing::FaultFileSystem trace;
  // A clean run records the step order. Its file is deleted so that Leftovers starts empty.
  ASSERT_TRUE(Download("a", trace).ok());
  for (const std::string& f : Leftovers()) ::unlink((bin_dir + "/" + f).c_str());
  const std::vector<std::string> steps = trace.steps();
  ASSERT_EQ(steps, (std::vector<std::string>{"create", "write", "fsync", "close", "stat",
                                             "chmod"}));
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i]);
    testing::FaultFileSystem fs;
    // Step i+1 is the one named steps[i].
    fs.fail = {{static_cast<int>(i + 1), EIO}};
    base::Result<DownloadedFile> got = Download("a", fs);
    // A failed stat is no error, because newFileMode falls back to 0755.
    if (steps[i] == "stat") {  // a target that cannot be examined: 0755
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(ModeOf(got->path), 0755u);
      ::unlink(got->path.c_str());
      continue;
    }
    ASSERT_FALSE(got.ok());
    const std::string want = "injected " + steps[i] + ": Input/output error";
    EXPECT_EQ(got.error().Text(),
              steps[i] == "create" ? "无法在安装目录创建临时文件: " + want : want);
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(Read(target), "old");
  }
}

TEST(NewFileMode, TargetThatCannotBeExamined) {
  EXPECT_EQ(newFileMode(base::Error::Os("stat x", ENOENT)), 0755u);
  // Sticky bit dropped; mode 0 has no owner execute, so it becomes 0755.
  EXPECT_EQ(newFileMode(mode_t{01777}), 0777u);
  EXPECT_EQ(newFileMode(mode_t{0}), 0755u);
}

// replaceExecutable on real files.
class ReplaceTest : public ::testing::Test, protected testing::Installation {
 protected:
  std::string fresh = bin_dir + "/.pemblet-update-test";
  std::string backup = target + ".old";
  RealFileSystem real;
  void SetUp() override {
    Write(target, "old-executable", 0755);
    Write(fresh, "new-executable", 0755);
  }
};

TEST_F(ReplaceTest, SwapsAndRemovesTheBackup) {
  ASSERT_FALSE(replaceExecutable(target, fresh, real));
  EXPECT_EQ(Read(target), "new-executable");
  // Read gives "<missing>" for a file that does not exist.
  EXPECT_EQ(Read(fresh), "<missing>");
  EXPECT_EQ(Read(backup), "<missing>");
}

TEST_F(ReplaceTest, LeftoverBackupFileCleared) {
  Write(backup, "from-an-earlier-run");
  ASSERT_FALSE(replaceExecutable(target, fresh, real));
  EXPECT_EQ(Read(target), "new-executable");
  EXPECT_TRUE(Entries("pemblet.old").empty());
}

TEST_F(ReplaceTest, LeftoverBackupThatCannotBeRemoved) {
  // A non-empty directory at the backup name cannot be removed, so the swap stops before the
  // target or the fresh file is touched.
  ASSERT_EQ(::mkdir(backup.c_str(), 0755), 0);
  Write(backup + "/inside", "x");
  base::Error err = replaceExecutable(target, fresh, real);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("无法清理上次更新文件: remove " + backup + ": ", 0), 0u)
      << err.Text();
  EXPECT_EQ(Read(target), "old-executable");
  EXPECT_EQ(Read(fresh), "new-executable");
}

TEST_F(ReplaceTest, EmptyBackupDirectoryCleared) {
  ASSERT_EQ(::mkdir(backup.c_str(), 0755), 0);
  ASSERT_FALSE(replaceExecutable(target, fresh, real));
  EXPECT_EQ(Read(target), "new-executable");
}

TEST_F(ReplaceTest, BackupIsALinkWhileTheNewFileMovesIn) {
  testing::FaultFileSystem fs;
  ASSERT_FALSE(replaceExecutable(target, fresh, fs));
  // Clear a stale backup, hard-link the target as the backup, rename the fresh file over the
  // target, flush the directory, remove the backup.
  EXPECT_EQ(fs.steps(), (std::vector<std::string>{"remove", "link", "rename", "fsync-dir",
                                                  "remove"}));
}

// Each step failing on its own, with and without hard links: the target is
// always the complete old or the complete new file, and a failed install
// leaves no backup.
TEST_F(ReplaceTest, EveryFailingStep) {
  struct Case {
    std::map<int, int> fail;
    const char* error;  // the start of the error; nullptr: success
    const char* target;
  };
  // Steps follow that order. When link fails with EPERM or EOPNOTSUPP, the target is renamed to
  // the backup instead: step 3 is that rename and step 4 is the rename of the fresh file. When
  // link fails with EACCES or EIO, the swap fails. Failures after the fresh file is in place
  // (steps 4 and 5 in the linked order) still count as success.
  const Case cases[] = {
      {{{1, EIO}}, "无法清理上次更新文件: injected remove", "old-executable"},
      {{{1, EACCES}}, "无法清理上次更新文件: injected remove", "old-executable"},
      {{{2, EACCES}}, "无法备份当前程序: injected link: Permission denied", "old-executable"},
      {{{2, EIO}}, "无法备份当前程序: injected link", "old-executable"},
      {{{3, EIO}}, "无法替换当前程序: injected rename", "old-executable"},
      {{{4, EIO}}, nullptr, "new-executable"},           // the directory flush
      {{{5, EIO}}, nullptr, "new-executable"},           // removing the backup
      // No hard links: the target moves to the backup instead.
      {{{2, EPERM}}, nullptr, "new-executable"},
      {{{2, EOPNOTSUPP}, {3, EACCES}}, "无法备份当前程序: injected rename: Permission denied",
       "old-executable"},
      {{{2, EPERM}, {4, EXDEV}}, "无法替换当前程序: injected rename", "old-executable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.fail));
    // SetUp rewrites the target and the fresh file, and the unlink clears any backup left by the
    // previous case.
    SetUp();
    ::unlink(backup.c_str());
    testing::FaultFileSystem fs;
    fs.fail = c.fail;
    base::Error err = replaceExecutable(target, fresh, fs);
    if (c.error) {
      ASSERT_TRUE(err);
      EXPECT_EQ(err.Text().rfind(c.error, 0), 0u) << err.Text();
      EXPECT_EQ(Read(fresh), "new-executable");  // the caller removes it
    } else {
      EXPECT_FALSE(err) << err.Text();
    }
    EXPECT_EQ(Read(target), c.target);
    // Only a failed removal of the backup leaves it (for the next run).
    const bool backup_stays = c.fail.size() == 1 && c.fail.begin()->first == 5;
    EXPECT_EQ(Read(backup), backup_stays ? "old-executable" : "<missing>");
  }
}

}  // namespace
}  // namespace pemblet::update
