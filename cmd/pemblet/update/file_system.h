// The file operations of downloading and installing a new executable,
// behind a small interface so that tests can make any single step fail.
//
// Every operation that can fail returns an OsError-carrying error whose
// text names the operation and the path ("rename /a /b: permission
// denied"). RealFileSystem is stateless and safe to use from any thread; a
// replacement need only be safe for the thread that installs.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "port/port.h"

namespace pemblet::update {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates `path` exclusively (never opening an existing file), for
  // writing, mode 0600, close-on-exec. Fails with EEXIST when it exists.
  virtual base::Result<int> CreateExclusive(const std::string& path) = 0;
  // Writes all of `data` (retrying short writes).
  virtual base::Error Write(int fd, std::string_view data) = 0;
  // Flushes the file's data to stable storage.
  virtual base::Error Sync(int fd) = 0;
  virtual base::Error Close(int fd) = 0;
  // The permission, set-id and sticky bits of `path` (following links).
  virtual base::Result<port::FileMode> Mode(const std::string& path) = 0;
  virtual base::Error Chmod(const std::string& path, port::FileMode mode) = 0;
  // A second name `to` for the file at `from`.
  virtual base::Error Link(const std::string& from, const std::string& to) = 0;
  virtual base::Error Rename(const std::string& from, const std::string& to) = 0;
  // Removes a file, or an empty directory.
  virtual base::Error Remove(const std::string& path) = 0;
  // Flushes the directory's entries (a rename in it) to stable storage.
  virtual base::Error SyncDir(const std::string& dir) = 0;
  // Takes the exclusive lock whose file is `path` without waiting (made
  // when missing): the descriptor that holds it, or kLockHeld when another
  // process holds it. The lock ends with the process at the latest.
  virtual base::Result<int> Lock(const std::string& path) = 0;
  // Removes the lock's file and releases the lock.
  virtual void Unlock(const std::string& path, int fd) = 0;
};

// What Lock gives when another process holds the lock.
inline constexpr int kLockHeld = -1;

// The operating system's file operations.
class RealFileSystem : public FileSystem {
 public:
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
};

// True when `err` holds, at any depth, the operating system's refusal of
// access (EACCES or EPERM).
bool isPermissionError(const base::Error& err);

// The directory part of `path` ("." when it has none), up to its last
// separator (port::PathSeparators: on Windows the backslash too).
std::string dirName(std::string_view path);

}  // namespace pemblet::update
