/*
 * Writes new contents under a fresh random name in the target's directory and renames that file
 * over the target, so the rename is the one step that makes the new data visible. TemporaryName
 * supplies each candidate name and replaceFile retries on a clash. It then writes, fsyncs, closes,
 * sets the mode and renames, stops at the first failure, and syncs the directory last.
 */
#include "persist/file_replace.h"

#include <cerrno>

#include "base/random.h"

namespace pemblet::persist {

namespace {

// "<dir>/.<name>.<12 hex digits>.tmp" for `path`, or an error when the
// random source fails.
base::Result<std::string> TemporaryName(const std::string& dir_prefix, const std::string& name) {
  // Six random bytes give twelve hex digits, high nibble first: byte 0xa7 appends 'a' (0xa7 >> 4 =
  // 10) and then '7' (0xa7 & 15).
  base::Result<std::string> bytes = base::SecureRandomBytes(6);
  if (!bytes.ok()) return bytes.error();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tmp = dir_prefix + "." + name + ".";
  for (unsigned char b : *bytes) {
    tmp += kHex[b >> 4];
    tmp += kHex[b & 15];
  }
  return tmp + ".tmp";
}

}  // namespace

base::Error replaceFile(const std::string& path, std::string_view data, port::FileMode mode) {
  const size_t slash = path.rfind('/');
  // For "/var/x" the prefix is "/var/", dir "/var" and name "x"; for "x" they are "", "." and "x";
  // for "/x" the dir is "/" so that it stays a usable path.
  const std::string dir_prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string dir =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);

  std::string tmp;
  int fd = -1;
  // Four names at most are tried: each clash for tries 0, 1 and 2 loops again, and a clash at
  // tries 3 returns the error.
  for (int tries = 0;; ++tries) {
    base::Result<std::string> made = TemporaryName(dir_prefix, name);
    if (!made.ok()) return made.error();
    tmp = std::move(*made);
    const int code = port::CreateExclusive(tmp, &fd);
    if (code == 0) break;
    // A name taken already is tried afresh; 48 random bits make a second
    // clash all but impossible.
    if (code != EEXIST || tries >= 3) return base::Error::Os("create temporary file in " + dir, code);
  }
  base::Error failure;
  if (int code = port::WriteAll(fd, data)) failure = base::Error::Os("write " + path, code);
  if (!failure) {
    if (int code = port::SyncFile(fd)) failure = base::Error::Os("fsync " + path, code);
  }
  // The descriptor is closed even after a failed write or fsync; a close error is kept only when
  // no earlier step failed, so the first fault is the one reported.
  if (int code = port::CloseFile(fd); code != 0 && !failure) {
    failure = base::Error::Os("close " + path, code);
  }
  if (!failure) {
    if (int code = port::SetMode(tmp, mode)) failure = base::Error::Os("chmod " + path, code);
  }
  if (!failure) {
    if (int code = port::RenameFile(tmp, path)) failure = base::Error::Os("rename to " + path, code);
  }
  // Any failed step, the rename included, leaves the temporary name in place, so it is removed
  // before returning.
  if (failure) {
    port::RemovePath(tmp);
    return failure;
  }
  // The directory is synced so that the rename itself reaches stable storage; a failure here is
  // reported while the new file stays in place.
  if (port::Failure f = port::SyncDirectory(dir)) return base::Error::FromSystem(f.call, f.code);
  return {};
}

}  // namespace pemblet::persist
