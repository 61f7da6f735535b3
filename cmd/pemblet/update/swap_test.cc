// The swap of the executable and the update lock on real files, on every
// system (swap_windows_test.cc adds a running program's executable).
#include "update/swap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "update/testing/scratch_dir.h"

namespace pemblet::update {
namespace {

using testing::ScratchDir;

// The real file system, whose renames of one source fail.
class FailingRename : public RealFileSystem {
 public:
  explicit FailingRename(std::string from) : from_(std::move(from)) {}
  // Only renames whose source equals from_ fail, with EIO and nothing done on disk; the rollback's
  // rename of the backup still goes through.
  base::Error Rename(const std::string& from, const std::string& to) override {
    if (from == from_) return base::Error::Os("rename " + from + " " + to, EIO);
    return RealFileSystem::Rename(from, to);
  }

 private:
  std::string from_;
};

class SwapTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  // Members are initialised in declaration order, so dir exists before target and fresh take paths
  // in it, and backup follows target.
  std::string target = dir.Join("pemblet");
  std::string fresh = dir.Join(".pemblet-update-test");
  std::string backup = target + ".old";
  RealFileSystem real;
  // Each test starts with both files holding distinct text, so reads show which file stands at
  // each path.
  void SetUp() override {
    ScratchDir::Write(target, "old-executable");
    ScratchDir::Write(fresh, "new-executable");
  }
};

TEST_F(SwapTest, NewFileInPlaceAndNoBackupLeft) {
  ASSERT_FALSE(replaceExecutable(target, fresh, real));
  EXPECT_EQ(ScratchDir::Read(target), "new-executable");
  EXPECT_EQ(ScratchDir::Read(fresh), "<missing>");
  EXPECT_EQ(ScratchDir::Read(backup), "<missing>");
}

TEST_F(SwapTest, BackupOfAnEarlierRunCleared) {
  ScratchDir::Write(backup, "from-an-earlier-run");
  ASSERT_FALSE(replaceExecutable(target, fresh, real));
  EXPECT_EQ(ScratchDir::Read(target), "new-executable");
  EXPECT_EQ(ScratchDir::Read(backup), "<missing>");
}

TEST_F(SwapTest, BackupThatCannotBeRemovedChangesNothing) {
  // A non-empty directory at the backup path makes step 1's Remove fail with an error other than
  // not-exist, so the swap stops before the target is touched.
  std::filesystem::create_directory(backup);
  ScratchDir::Write(backup + "/inside", "x");
  base::Error err = replaceExecutable(target, fresh, real);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("无法清理上次更新文件: remove " + backup + ": ", 0), 0u) << err.Text();
  EXPECT_EQ(ScratchDir::Read(target), "old-executable");
  EXPECT_EQ(ScratchDir::Read(fresh), "new-executable");
}

TEST_F(SwapTest, FailedRenameOfTheNewFileLeavesTheOldOne) {
  // On POSIX the target is linked, so moved stays false and the rollback removes the backup; where
  // it was moved, the rollback renames it back.
  FailingRename fs(fresh);
  base::Error err = replaceExecutable(target, fresh, fs);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("无法替换当前程序: rename " + fresh + " " + target, 0), 0u)
      << err.Text();
  EXPECT_EQ(ScratchDir::Read(target), "old-executable");
  EXPECT_EQ(ScratchDir::Read(fresh), "new-executable");  // the caller removes it
  EXPECT_EQ(ScratchDir::Read(backup), "<missing>");
}

TEST_F(SwapTest, FailedSettingAsideLeavesTheTarget) {
  // With no target, the link (or the Windows rename) fails with an error that linkUnsupported does
  // not accept, so step 2 returns it.
  std::filesystem::remove(target);
  base::Error err = replaceExecutable(target, fresh, real);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("无法备份当前程序: ", 0), 0u) << err.Text();
  EXPECT_EQ(ScratchDir::Read(fresh), "new-executable");
}

// One holder at a time; the lock's file goes with the lock.
TEST(UpdateLock, OneHolderAndNoFileLeft) {
  ScratchDir dir;
  const std::string path = dir.Join(".pemblet.update-lock");
  RealFileSystem fs;
  base::Result<int> first = fs.Lock(path);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  ASSERT_NE(*first, kLockHeld);
  // A second Lock on a held path is not an error: it succeeds with the value kLockHeld.
  base::Result<int> second = fs.Lock(path);
  ASSERT_TRUE(second.ok()) << second.error().Text();
  EXPECT_EQ(*second, kLockHeld);
  fs.Unlock(path, *first);
  // Unlock removes the lock file, and the path can then be locked again.
  EXPECT_FALSE(std::filesystem::exists(path));
  base::Result<int> again = fs.Lock(path);
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_NE(*again, kLockHeld);
  fs.Unlock(path, *again);
}

TEST(DirName, SlashSeparatedPaths) {
  EXPECT_EQ(dirName("/usr/local/bin/pemblet"), "/usr/local/bin");
  EXPECT_EQ(dirName("bin/pemblet"), "bin");
  // A name with no separator gives "." and a file at the root gives "/".
  EXPECT_EQ(dirName("pemblet"), ".");
  EXPECT_EQ(dirName("/pemblet"), "/");
}

}  // namespace
}  // namespace pemblet::update
