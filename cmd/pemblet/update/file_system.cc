/*
 * Implements RealFileSystem by passing each operation to the port layer and turning a nonzero
 * error code into a base::Error::Os whose text names the call and, where there is one, the path;
 * it keeps no state between calls. SyncDir differs: port::SyncDirectory returns a Failure that
 * names its own call, so the error is built from that call text and code. isPermissionError and
 * dirName are helpers for the callers of the interface.
 */
#include "update/file_system.h"

#include "port/port.h"

namespace pemblet::update {

base::Result<int> RealFileSystem::CreateExclusive(const std::string& path) {
  int fd = -1;
  // On failure the port call's code becomes the error and fd is not returned; on success the
  // descriptor is the result.
  if (int code = port::CreateExclusive(path, &fd)) return base::Error::Os("open " + path, code);
  return fd;
}

base::Error RealFileSystem::Write(int fd, std::string_view data) {
  if (int code = port::WriteAll(fd, data)) return base::Error::Os("write", code);
  return {};
}

base::Error RealFileSystem::Sync(int fd) {
  if (int code = port::SyncFile(fd)) return base::Error::Os("fsync", code);
  return {};
}

base::Error RealFileSystem::Close(int fd) {
  if (int code = port::CloseFile(fd)) return base::Error::Os("close", code);
  return {};
}

base::Result<port::FileMode> RealFileSystem::Mode(const std::string& path) {
  port::FileMode mode = 0;
  if (int code = port::ModeOf(path, &mode)) return base::Error::Os("stat " + path, code);
  return mode;
}

base::Error RealFileSystem::Chmod(const std::string& path, port::FileMode mode) {
  if (int code = port::SetMode(path, mode)) return base::Error::Os("chmod " + path, code);
  return {};
}

base::Error RealFileSystem::Link(const std::string& from, const std::string& to) {
  if (int code = port::LinkFile(from, to)) return base::Error::Os("link " + from + " " + to, code);
  return {};
}

base::Error RealFileSystem::Rename(const std::string& from, const std::string& to) {
  if (int code = port::RenameFile(from, to)) {
    return base::Error::Os("rename " + from + " " + to, code);
  }
  return {};
}

base::Error RealFileSystem::Remove(const std::string& path) {
  if (int code = port::RemovePath(path)) return base::Error::Os("remove " + path, code);
  return {};
}

base::Error RealFileSystem::SyncDir(const std::string& dir) {
  // The Failure carries the name of the call that failed, since flushing a directory can fail at
  // more than one step.
  if (port::Failure f = port::SyncDirectory(dir)) {
    return base::Error::FromSystem(std::move(f.call), f.code);
  }
  return {};
}

base::Result<int> RealFileSystem::Lock(const std::string& path) {
  // fd starts as kLockHeld, so a successful TryLockFile that leaves it unset reports kLockHeld
  // rather than a descriptor.
  int fd = kLockHeld;
  if (int code = port::TryLockFile(path, &fd)) return base::Error::Os("lock " + path, code);
  return fd;
}

void RealFileSystem::Unlock(const std::string& path, int fd) { port::UnlockFile(path, fd); }

bool isPermissionError(const base::Error& err) {
  // The lambda tests one error's payload; Visit applies it to err and to the errors it wraps, and
  // the result is true as soon as one of them is an OsError that denies permission.
  return err.Visit([](const base::Error& e) {
    const auto* os = dynamic_cast<const base::OsError*>(e.Payload());
    return os != nullptr && os->PermissionDenied();
  });
}

std::string dirName(std::string_view path) {
  // Examples: "/a/b/c" gives "/a/b", "name" gives ".", and on Windows "C:\dir\f" gives "C:\dir".
  const size_t slash = path.find_last_of(port::PathSeparators());
  if (slash == std::string_view::npos) return ".";
  // Without this case "/x" would give an empty string instead of "/".
  if (slash == 0) return std::string(path.substr(0, 1));  // the root
  return std::string(path.substr(0, slash));
}

}  // namespace pemblet::update
