// Files on POSIX systems: examining, replacing whole, installing and
// locking them.
#include "port/port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace port {

// Returns stat's errno and leaves `out` untouched on failure. stat follows links, so a link to a
// directory reports is_directory true. The nanosecond field is named differently on Apple systems.
int StatFile(const std::string& path, FileTimes* out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
#if defined(__APPLE__)
  const timespec mtime = st.st_mtimespec;
#else
  const timespec mtime = st.st_mtim;
#endif
  out->is_directory = S_ISDIR(st.st_mode);
  out->modified_sec = static_cast<std::int64_t>(mtime.tv_sec);
  out->modified_nsec = static_cast<std::int64_t>(mtime.tv_nsec);
  return 0;
}

// With a null buffer realpath allocates its result, which is copied and then released with
// std::free. On failure `resolved` keeps its earlier value.
int RealPath(const std::string& path, std::string* resolved) {
  char* p = ::realpath(path.c_str(), nullptr);
  if (p == nullptr) return errno;
  *resolved = p;
  std::free(p);
  return 0;
}

// Fsyncing the directory itself makes a rename or creation inside it durable. The descriptor is
// closed whether fsync succeeds or not, and close's own error is not reported.
Failure SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {"open " + dir, errno};
  Failure failure;
  if (::fsync(fd) != 0) failure = {"fsync " + dir, errno};
  ::close(fd);
  return failure;
}

namespace {

// Creates `tmp` anew for writing, mode 0600, never opening what stands
// there (a link included): a leftover of a killed writer is removed first.
int CreateTemporary(const std::string& tmp) {
  // O_EXCL together with O_NOFOLLOW makes open fail on anything already at `tmp`, a dangling link
  // included, instead of opening or following it.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int tries = 0;; ++tries) {
    const int fd = ::open(tmp.c_str(), flags, 0600);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    // Only the first failed attempt may unlink what stands there; a later EEXIST, or a failing
    // unlink, returns -1 with errno set.
    if (errno != EEXIST || tries > 0 || ::unlink(tmp.c_str()) != 0) return -1;
  }
}

}  // namespace

// The data goes to a hidden sibling that is then renamed over `path`, so a reader sees either the
// old or the new whole file. For example "a/b.json" gives dir "a" and temporary "a/.b.json.tmp",
// "/x" gives "/" and "/.x.tmp", and "x" gives "." and ".x.tmp".
Failure ReplaceFile(const std::string& path, std::string_view data, unsigned mode) {
  const size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const std::string tmp = path.substr(0, name_at) + "." + path.substr(name_at) + ".tmp";
  const int fd = CreateTemporary(tmp);
  if (fd < 0) return {"open " + tmp, errno};
  Failure failure;
  while (!data.empty()) {
    // write may take fewer bytes than offered, so the view is advanced by `n` until it is empty.
    // EINTR retries the same bytes.
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = {"write " + tmp, errno};
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  // Setting the mode explicitly makes the result independent of the umask and of the 0600 creation
  // mode.
  if (!failure && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) failure = {"chmod " + tmp, errno};
  if (!failure && ::fsync(fd) != 0) failure = {"fsync " + tmp, errno};
  // close always runs, but its error is kept only when nothing failed earlier, so the first
  // failure is the one reported.
  if (::close(fd) != 0 && !failure) failure = {"close " + tmp, errno};
  if (!failure && ::rename(tmp.c_str(), path.c_str()) != 0) {
    failure = {"rename " + tmp + " " + path, errno};
  }
  // The rename is the last step, so on any failure `path` keeps its previous content and only the
  // temporary is removed.
  if (failure) {
    ::unlink(tmp.c_str());
    return failure;
  }
  // The directory is synced only after a successful rename, and its failure becomes the result.
  return SyncDirectory(dir);
}

// Fails with EEXIST if anything exists at `path`, and retries only on EINTR. On success the caller
// owns `*fd`.
int CreateExclusive(const std::string& path, int* fd) {
  for (;;) {
    const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (f >= 0) {
      *fd = f;
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int SyncFile(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int CloseFile(int fd) {
  // After close fails the descriptor is gone all the same; never retried.
  return ::close(fd) == 0 ? 0 : errno;
}

int ModeOf(const std::string& path, FileMode* mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  *mode = static_cast<FileMode>(st.st_mode & 07777);
  return 0;
}

int SetMode(const std::string& path, FileMode mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int LinkFile(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RemovePath(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return 0;
  const int unlink_errno = errno;
  if (unlink_errno == ENOENT) return ENOENT;
  // unlink refuses directories (EISDIR on Linux, EPERM elsewhere); an empty
  // directory goes with rmdir. Report the error that fits what stands there.
  if (::rmdir(path.c_str()) == 0) return 0;
  const int rmdir_errno = errno;
  // Example: for a regular file that unlink refuses with EACCES, rmdir says ENOTDIR, so EACCES is
  // returned. For a non-empty directory, rmdir's ENOTEMPTY is returned.
  return rmdir_errno == ENOTDIR ? unlink_errno : rmdir_errno;
}

// Returns 0 with a locked descriptor in `*fd`, 0 with `*fd` set to -1 when another open
// description holds the lock, or an errno. O_NOFOLLOW refuses a link at `path`.
int TryLockFile(const std::string& path, int* fd) {
  for (;;) {
    const int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    int rc;
    do {
      rc = ::flock(f, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int code = errno;
      ::close(f);
      if (code != EWOULDBLOCK) return code;
      *fd = -1;
      return 0;
    }
    // The holder before this one removes the file before it lets go: a
    // lock on a file that no longer stands at `path` guards nothing.
    struct stat held {}, named {};
    if (::fstat(f, &held) != 0) {
      const int code = errno;
      ::close(f);
      return code;
    }
    const int code = ::stat(path.c_str(), &named) == 0 ? 0 : errno;
    // A holder may unlink the file between this open and flock. If the locked inode is no longer
    // the one at `path`, the descriptor is closed and the loop opens the name again. ENOENT means
    // the name is gone and also retries.
    if (code == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      *fd = f;
      return 0;
    }
    ::close(f);
    if (code != 0 && code != ENOENT) return code;
  }
}

// Removing the name while still locked makes a waiter that gets this inode find it no longer at
// `path` and start over. Both calls' errors are ignored.
void UnlockFile(const std::string& path, int fd) {
  ::unlink(path.c_str());
  ::close(fd);
}

// Files examined and read without waiting.

namespace {

FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  return FileKind::kOther;
}

}  // namespace

int IdentifyFile(const std::string& path, FileIdentity* out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  out->kind = KindOfMode(st.st_mode);
  out->device = static_cast<std::uint64_t>(st.st_dev);
  out->inode = static_cast<std::uint64_t>(st.st_ino);
  return 0;
}

// O_NONBLOCK keeps the open from waiting on a FIFO or device, and O_NOCTTY keeps a terminal from
// becoming the controlling one. Kinds other than regular files and directories return with `*kind`
// set and `data` left as it was.
Failure ReadRegularFile(const std::string& path, std::size_t limit, FileKind* kind,
                        std::string* data) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {"open " + path, errno};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return {"stat " + path, code};
  }
  *kind = KindOfMode(st.st_mode);
  Failure failure;
  if (*kind != FileKind::kOther) {
    data->clear();
    char buf[65536];
    // Reading stops once more than `limit` bytes have arrived. The result is cut to `limit + 1`,
    // so a size above `limit` tells the caller the file is too long. Example: with a limit of 10,
    // the first 65536-byte read ends the loop and the result is resized to 11.
    while (data->size() <= limit) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = {"read " + path, errno};
        break;
      }
      if (n == 0) break;
      data->append(buf, static_cast<std::size_t>(n));
    }
    if (data->size() > limit + 1) data->resize(limit + 1);
  }
  ::close(fd);
  return failure;
}

}  // namespace port
