// The swap of a running program's executable on Windows, and the path by
// which the update finds its own executable there.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "port/port.h"
#include "update/swap.h"
#include "update/testing/scratch_dir.h"

#ifndef PEMBLET_UPDATE_IDLE
#error "PEMBLET_UPDATE_IDLE must be set by the build"
#endif

namespace pemblet::update {
namespace {

using testing::ScratchDir;

std::wstring wide(const std::string& utf8) {
  const std::u8string text(utf8.begin(), utf8.end());
  return std::filesystem::path(text).wstring();
}

std::string fileBytes(const char* path) {
  return ScratchDir::Read(std::string(path));
}

// A program started from `exe`, ended (and waited for) at the end of scope.
class Running {
 public:
  explicit Running(const std::string& exe) {
    std::wstring command = L"\"" + wide(exe) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(wide(exe).c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                              nullptr, nullptr, &startup, &info_) != 0;
  }
  ~Running() { End(); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  bool started() const { return started_; }
  void End() {
    if (!started_) return;
    TerminateProcess(info_.hProcess, 0);
    WaitForSingleObject(info_.hProcess, INFINITE);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
    started_ = false;
  }

 private:
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

// The running executable moves to ".old" and the new file takes its name;
// the ".old" of a program that still runs cannot be removed and stays, and
// the next update, once it has ended, clears it.
TEST(SwapWhileRunning, TheOldExecutableStaysAsideUntilTheNextUpdate) {
  ScratchDir dir;
  const std::string target = dir.Join("pemblet.exe");
  const std::string backup = target + ".old";
  const std::string program = fileBytes(PEMBLET_UPDATE_IDLE);
  ASSERT_NE(program, "<missing>");
  ScratchDir::Write(target, program);
  Running running(target);
  ASSERT_TRUE(running.started()) << GetLastError();
  // What a running executable allows: no removal.
  EXPECT_FALSE(DeleteFileW(wide(target).c_str()));

  RealFileSystem fs;
  const std::string fresh = dir.Join(".pemblet-update-1");
  ScratchDir::Write(fresh, "new-executable");
  base::Error err = replaceExecutable(target, fresh, fs);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ScratchDir::Read(target), "new-executable");
  EXPECT_EQ(ScratchDir::Read(fresh), "<missing>");
  EXPECT_EQ(ScratchDir::Read(backup), program);

  // While the old program runs, a second update cannot clear its ".old".
  const std::string second = dir.Join(".pemblet-update-2");
  ScratchDir::Write(second, "newer-executable");
  err = replaceExecutable(target, second, fs);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("无法清理上次更新文件: remove " + backup + ": ", 0), 0u) << err.Text();
  EXPECT_TRUE(isPermissionError(err)) << err.Text();
  EXPECT_EQ(ScratchDir::Read(target), "new-executable");

  running.End();
  err = replaceExecutable(target, second, fs);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ScratchDir::Read(target), "newer-executable");
  EXPECT_EQ(ScratchDir::Read(backup), "<missing>");
}

// The path that the update starts from: GetModuleFileNameW's, resolved. Its
// folder is where the new file is made.
TEST(ExecutablePath, NamesThisProgramInAFolderThatTakesNewFiles) {
  std::string exe;
  ASSERT_FALSE(port::ExecutablePath(&exe));
  std::string resolved;
  ASSERT_EQ(port::RealPath(exe, &resolved), 0) << exe;
  EXPECT_EQ(std::filesystem::path(wide(resolved)).filename(), L"pemblet_update_local_test.exe");
  const std::string dir = dirName(resolved);
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(wide(dir)))) << dir;
  RealFileSystem fs;
  base::Result<int> fd = fs.CreateExclusive(dir + "/.pemblet-update-probe");
  ASSERT_TRUE(fd.ok()) << fd.error().Text();
  EXPECT_FALSE(fs.Close(*fd));
  EXPECT_FALSE(fs.Remove(dir + "/.pemblet-update-probe"));
}

TEST(DirName, BackslashesAndDrives) {
  EXPECT_EQ(dirName("C:\\Program Files\\pemblet\\pemblet.exe"), "C:\\Program Files\\pemblet");
  EXPECT_EQ(dirName("Z:\\work/bin\\pemblet.exe"), "Z:\\work/bin");
  EXPECT_EQ(dirName("C:\\pemblet.exe"), "C:");
  EXPECT_EQ(dirName("\\\\server\\share\\pemblet.exe"), "\\\\server\\share");
}

}  // namespace
}  // namespace pemblet::update
