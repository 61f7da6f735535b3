/*
 * Wraps the real file system so that each operation first passes through Step, which numbers it
 * and records its kind. Depending on the test's settings, Step then kills the process or returns
 * an injected OS error in place of the operation. Only when Step returns no error does the call
 * reach real_.
 */
#include "update/testing/fault_file_system.h"

#include <csignal>
#include <cstring>

namespace pemblet::update::testing {

base::Error FaultFileSystem::Step(const char* kind) {
  // A run of writes is one step: failing "the write" fails the first one.
  if (std::strcmp(kind, "write") == 0 && !steps_.empty() && steps_.back() == "write") return {};
  steps_.emplace_back(kind);
  const int n = static_cast<int>(steps_.size());
  // A kill_at of 0 never matches, since n starts at 1. SIGKILL can't be caught, so the step is
  // never done.
  if (n == kill_at) ::raise(SIGKILL);
  // With fail[3] = EACCES, the third step returns an OS error named "injected <kind>" carrying
  // that errno.
  if (auto it = fail.find(n); it != fail.end()) {
    return base::Error::Os(std::string("injected ") + kind, it->second);
  }
  return {};
}

base::Result<int> FaultFileSystem::CreateExclusive(const std::string& path) {
  if (base::Error err = Step("create")) return err;
  return real_.CreateExclusive(path);
}
base::Error FaultFileSystem::Write(int fd, std::string_view data) {
  if (base::Error err = Step("write")) return err;
  return real_.Write(fd, data);
}
base::Error FaultFileSystem::Sync(int fd) {
  if (base::Error err = Step("fsync")) return err;
  return real_.Sync(fd);
}
base::Error FaultFileSystem::Close(int fd) {
  if (base::Error err = Step("close")) {
    (void)real_.Close(fd);  // a failed close still releases the descriptor
    return err;
  }
  return real_.Close(fd);
}
base::Result<port::FileMode> FaultFileSystem::Mode(const std::string& path) {
  if (base::Error err = Step("stat")) return err;
  return real_.Mode(path);
}
base::Error FaultFileSystem::Chmod(const std::string& path, port::FileMode mode) {
  if (base::Error err = Step("chmod")) return err;
  return real_.Chmod(path, mode);
}
base::Error FaultFileSystem::Link(const std::string& from, const std::string& to) {
  if (base::Error err = Step("link")) return err;
  return real_.Link(from, to);
}
base::Error FaultFileSystem::Rename(const std::string& from, const std::string& to) {
  if (base::Error err = Step("rename")) return err;
  return real_.Rename(from, to);
}
base::Error FaultFileSystem::Remove(const std::string& path) {
  if (base::Error err = Step("remove")) return err;
  return real_.Remove(path);
}
base::Error FaultFileSystem::SyncDir(const std::string& dir) {
  if (base::Error err = Step("fsync-dir")) return err;
  return real_.SyncDir(dir);
}

base::Result<int> FaultFileSystem::Lock(const std::string& path) {
  if (base::Error err = Step("lock")) return err;
  return real_.Lock(path);
}
void FaultFileSystem::Unlock(const std::string& path, int fd) {
  (void)Step("unlock");
  real_.Unlock(path, fd);
}

}  // namespace pemblet::update::testing
