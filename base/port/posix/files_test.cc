/*
 * Tests the POSIX file functions of `port` against a fresh directory made by mkdtemp under /tmp in
 * SetUp and deleted with rm -rf in TearDown. Each test calls the functions directly and checks
 * their results with stat, lstat, readdir and fcntl. The tests check exact errno values and the
 * `call` text of each Failure. Where systems disagree on an errno, several values are accepted.
 */
#include "port/port.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace port {
namespace {

// A temporary directory, removed with what it holds.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so `tmpl` then names the directory. An ASSERT failure
    // in SetUp ends the test before its body runs.
    char tmpl[] = "/tmp/port_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // `dir_` stays empty only when SetUp failed, so rm is never run on an empty name.
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string Write(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is flushed and closed at the end of the statement, so the one-byte file
    // "x" is complete on return; later tests compare against that "x".
    std::ofstream(path) << "x";
    return path;
  }
  std::string dir_;
};

TEST_F(Files, StatFileGivesTheModificationTime) {
  const std::string file = Write("f");
  // UTIME_OMIT leaves the access time alone. The modification time is set to a value with both
  // seconds and nanoseconds so both fields are checked exactly.
  const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  FileTimes t;
  ASSERT_EQ(StatFile(file, &t), 0);
  EXPECT_FALSE(t.is_directory);
  EXPECT_EQ(t.modified_sec, 1234567890);
  EXPECT_EQ(t.modified_nsec, 123456789);

  ASSERT_EQ(StatFile(dir_, &t), 0);
  EXPECT_TRUE(t.is_directory);
  EXPECT_EQ(StatFile(dir_ + "/missing", &t), ENOENT);
}

TEST_F(Files, RealPathResolvesLinks) {
  const std::string target = Write("target");
  ASSERT_EQ(symlink("target", (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
  std::string real_dir;
  ASSERT_EQ(RealPath(dir_, &real_dir), 0);
  std::string resolved;
  ASSERT_EQ(RealPath(dir_ + "/sub/../link", &resolved), 0);
  // "sub/../link" resolves through `sub` and then the link to `target`. The expectation is built
  // from the directory's own resolved path because the directory path may itself pass through
  // links.
  EXPECT_EQ(resolved, real_dir + "/target");
  EXPECT_EQ(RealPath(dir_ + "/missing", &resolved), ENOENT);
  EXPECT_EQ(resolved, real_dir + "/target");  // unchanged
}

TEST_F(Files, SyncDirectory) {
  EXPECT_FALSE(SyncDirectory(dir_));
  const Failure f = SyncDirectory(dir_ + "/missing");
  EXPECT_EQ(f.call, "open " + dir_ + "/missing");
  EXPECT_EQ(f.code, ENOENT);
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the directory holds besides `except`, one name a line.
std::string OtherEntries(const std::string& dir, const std::string& except) {
  std::string names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return "<unreadable>";
  // readdir returns names in no fixed order, so this is used only where zero or one name is
  // expected.
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && name != except) names += name + "\n";
  }
  closedir(d);
  return names;
}

TEST_F(Files, ReplaceFileWritesWholeWithTheModeAndLeavesNothingElse) {
  const std::string file = dir_ + "/state.json";
  // With umask 077 a creation mode would lose its group and other bits, so getting 0644 shows the
  // mode was set explicitly.
  const mode_t old_umask = umask(077);
  ASSERT_FALSE(ReplaceFile(file, "first", 0644));
  umask(old_umask);
  EXPECT_EQ(Contents(file), "first");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // The second call replaces the first file with 1 MiB of data and a different mode.
  ASSERT_FALSE(ReplaceFile(file, std::string(1 << 20, 'x'), 0600));
  EXPECT_EQ(Contents(file), std::string(1 << 20, 'x'));
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(OtherEntries(dir_, "state.json"), "");
}

TEST_F(Files, ReplaceFileTakesThePlaceOfALeftoverAndOfALinkWithoutFollowingThem) {
  const std::string file = dir_ + "/m.prom";
  const std::string elsewhere = Write("elsewhere");
  // A leftover temporary file, and one that is a link: neither is written through.
  ASSERT_EQ(symlink(elsewhere.c_str(), (dir_ + "/.m.prom.tmp").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), file.c_str()), 0);
  ASSERT_FALSE(ReplaceFile(file, "new", 0644));
  EXPECT_EQ(Contents(file), "new");
  EXPECT_EQ(Contents(elsewhere), "x");
  struct stat st {};
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // `elsewhere` keeps its "x", and no temporary remains.
  EXPECT_EQ(OtherEntries(dir_, "m.prom"), "elsewhere\n");
}

TEST_F(Files, ReplaceFileFailsWithoutLeavingATemporaryFile) {
  // Renaming a file over a non-empty directory fails, with an errno that differs across systems.
  const std::string blocked = dir_ + "/blocked";  // a directory that is not empty
  ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
  Write("blocked/inside");
  const Failure f = ReplaceFile(blocked, "data", 0600);
  EXPECT_EQ(f.call, "rename " + dir_ + "/.blocked.tmp " + blocked);
  EXPECT_TRUE(f.code == EISDIR || f.code == ENOTEMPTY || f.code == EEXIST) << f.code;
  // Excluding "blocked" itself, an empty listing shows the temporary was removed after the failed
  // rename.
  EXPECT_EQ(OtherEntries(dir_, "blocked"), "");

  const Failure missing = ReplaceFile(dir_ + "/missing/f", "data", 0600);
  // With a missing parent the failure comes from creating the temporary, so `call` names the
  // temporary path.
  EXPECT_EQ(missing.call, "open " + dir_ + "/missing/.f.tmp");
  EXPECT_EQ(missing.code, ENOENT);
}

// One file through every step of an installation: exclusive creation,
// writing, flushing, mode bits, a second name, replacement, removal.
TEST_F(Files, InstallationSteps) {
  const std::string tmp = dir_ + "/tmp";
  int fd = -1;
  ASSERT_EQ(CreateExclusive(tmp, &fd), 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  int again = -1;
  EXPECT_EQ(CreateExclusive(tmp, &again), EEXIST);
  ASSERT_EQ(WriteAll(fd, std::string(1 << 20, 'x')), 0);
  EXPECT_EQ(SyncFile(fd), 0);
  EXPECT_EQ(CloseFile(fd), 0);
  // The first close released the descriptor, so a second close reports EBADF.
  EXPECT_EQ(CloseFile(fd), EBADF);

  FileMode mode = 0;
  ASSERT_EQ(ModeOf(tmp, &mode), 0);
  EXPECT_EQ(mode, 0600u);
  // 04755 includes the setuid bit, which ModeOf keeps because it masks with 07777.
  ASSERT_EQ(SetMode(tmp, 04755), 0);
  ASSERT_EQ(ModeOf(tmp, &mode), 0);
  EXPECT_EQ(mode, 04755u);
  EXPECT_EQ(ModeOf(dir_ + "/missing", &mode), ENOENT);
  EXPECT_EQ(SetMode(dir_ + "/missing", 0600), ENOENT);

  const std::string target = Write("target");
  ASSERT_EQ(LinkFile(target, dir_ + "/target.old"), 0);
  EXPECT_EQ(LinkFile(target, dir_ + "/target.old"), EEXIST);
  ASSERT_EQ(RenameFile(tmp, target), 0);
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1 << 20);
  // After the rename `tmp` no longer exists.
  EXPECT_EQ(RenameFile(tmp, target), ENOENT);

  EXPECT_EQ(RemovePath(target), 0);
  EXPECT_EQ(RemovePath(target), ENOENT);
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
  Write("sub/f");
  // RemovePath reports rmdir's ENOTEMPTY rather than unlink's error for a directory that is not
  // empty.
  EXPECT_EQ(RemovePath(dir_ + "/sub"), ENOTEMPTY);
  EXPECT_EQ(RemovePath(dir_ + "/sub/f"), 0);
  EXPECT_EQ(RemovePath(dir_ + "/sub"), 0);
  // Under a regular file both unlink and rmdir fail with ENOTDIR, and unlink's code is returned.
  EXPECT_EQ(RemovePath(dir_ + "/target.old/x"), ENOTDIR);
}

TEST_F(Files, LockFileHeldOnceAndRemovedOnRelease) {
  const std::string lock = dir_ + "/.x.lock";
  int held = -1, other = -1;
  ASSERT_EQ(TryLockFile(lock, &held), 0);
  ASSERT_GE(held, 0);
  EXPECT_NE(fcntl(held, F_GETFD) & FD_CLOEXEC, 0);
  struct stat st {};
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Another open description of the same file, as another process has.
  EXPECT_EQ(TryLockFile(lock, &other), 0);
  EXPECT_EQ(other, -1);
  UnlockFile(lock, held);
  EXPECT_NE(stat(lock.c_str(), &st), 0);
  // A file left behind (its holder was killed) locks nothing.
  Write(".x.lock");
  ASSERT_EQ(TryLockFile(lock, &other), 0);
  ASSERT_GE(other, 0);
  UnlockFile(lock, other);
  EXPECT_EQ(TryLockFile(dir_ + "/missing/x.lock", &other), ENOENT);
  // A link at the lock's name is not followed.
  ASSERT_EQ(symlink(Write("elsewhere").c_str(), lock.c_str()), 0);
  // O_NOFOLLOW makes opening a link fail with ELOOP.
  EXPECT_EQ(TryLockFile(lock, &other), ELOOP);
}

}  // namespace
}  // namespace port
