#include "update/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "port/port.h"

namespace pemblet::update {

namespace {

base::Error OsErr(std::string op, const std::string& path) {
  return base::Error::Os(std::move(op) + " " + path, errno);
}

RealFileSystem& realFileSystem() {
  static RealFileSystem fs;
  return fs;
}

FileSystem* current = nullptr;

}  // namespace

base::Result<int> RealFileSystem::CreateExclusive(const std::string& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EINTR) return OsErr("open", path);
  }
}

base::Error RealFileSystem::Write(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::Os("write", errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Error RealFileSystem::Sync(int fd) {
  if (::fsync(fd) != 0) return base::Error::Os("fsync", errno);
  return {};
}

base::Error RealFileSystem::Close(int fd) {
  // After close fails the descriptor is gone all the same; never retried.
  if (::close(fd) != 0) return base::Error::Os("close", errno);
  return {};
}

base::Result<mode_t> RealFileSystem::Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return OsErr("stat", path);
  return static_cast<mode_t>(st.st_mode & 07777);
}

base::Error RealFileSystem::Chmod(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return OsErr("chmod", path);
  return {};
}

base::Error RealFileSystem::Link(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return OsErr("link", from + " " + to);
  return {};
}

base::Error RealFileSystem::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return OsErr("rename", from + " " + to);
  return {};
}

base::Error RealFileSystem::Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  const int unlink_errno = errno;
  if (unlink_errno == ENOENT) return base::Error::Os("remove " + path, ENOENT);
  // unlink refuses directories (EISDIR on Linux, EPERM elsewhere); an empty
  // directory goes with rmdir. Report the error that fits what stands there.
  if (::rmdir(path.c_str()) == 0) return {};
  const int rmdir_errno = errno;
  return base::Error::Os("remove " + path, rmdir_errno == ENOTDIR ? unlink_errno : rmdir_errno);
}

base::Error RealFileSystem::SyncDir(const std::string& dir) {
  if (port::Failure f = port::SyncDirectory(dir)) {
    return base::Error::FromSystem(std::move(f.call), f.code);
  }
  return {};
}

FileSystem& updateFileSystem() { return current ? *current : realFileSystem(); }
void setUpdateFileSystem(FileSystem* fs) { current = fs; }

bool isPermissionError(const base::Error& err) {
  return err.Visit([](const base::Error& e) {
    const auto* os = dynamic_cast<const base::OsError*>(e.Payload());
    return os != nullptr && os->PermissionDenied();
  });
}

std::string dirName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace pemblet::update
