// A file system for tests of the install path: it does the real operations
// and can make exactly one of them fail, or kill the process just before
// it, and it records the steps taken.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "update/file_system.h"

namespace pemblet::update::testing {

// Not safe across threads (the install path runs in one).
class FaultFileSystem : public FileSystem {
 public:
  // Steps are numbered from 1 in the order they are asked for; a run of
  // consecutive writes counts as one step ("write"). Step n fails with the
  // errno fail[n] without being done; with kill_at = n, the process kills
  // itself with SIGKILL before step n.
  std::map<int, int> fail;
  int kill_at = 0;

  // The steps asked for so far, by kind ("create", "write", "fsync",
  // "close", "stat", "chmod", "link", "rename", "remove", "fsync-dir",
  // "lock", "unlock"). A failed unlock still releases the lock.
  const std::vector<std::string>& steps() const { return steps_; }

  base::Result<int> CreateExclusive(const std::string& path) override;
  base::Error Write(int fd, std::string_view data) override;
  base::Error Sync(int fd) override;
  base::Error Close(int fd) override;
  base::Result<port::FileMode> Mode(const std::string& path) override;
  base::Error Chmod(const std::string& path, port::FileMode mode) override;
  base::Error Link(const std::string& from, const std::string& to) override;
  base::Error Rename(const std::string& from, const std::string& to) override;
  base::Error Remove(const std::string& path) override;
  base::Error SyncDir(const std::string& dir) override;
  base::Result<int> Lock(const std::string& path) override;
  void Unlock(const std::string& path, int fd) override;

 private:
  // Records the step; returns an error when this step is to fail.
  base::Error Step(const char* kind);

  RealFileSystem real_;
  std::vector<std::string> steps_;
};

}  // namespace pemblet::update::testing
