// Files on Windows: examining, replacing whole, installing and locking
// them.
#include "port/port.h"

#include "port/windows/internal.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>

namespace port {

using internal::ErrnoFromWindows;
using internal::Handle;
using internal::LastErrno;
using internal::Narrow;
using internal::Widen;

// The UTF-8 path is widened first, and one that does not convert gives EINVAL. A _wstat64 failure
// returns the errno it set.
int StatFile(const std::string& path, FileTimes* out) {
  std::wstring wpath;
  if (!Widen(path, &wpath)) return EINVAL;
  struct _stat64 st {};
  if (_wstat64(wpath.c_str(), &st) != 0) return errno;
  out->is_directory = (st.st_mode & _S_IFDIR) != 0;
  out->modified_sec = static_cast<std::int64_t>(st.st_mtime);
  out->modified_nsec = 0;  // whole seconds only
  return 0;
}

int RealPath(const std::string& path, std::string* resolved) {
  std::wstring wpath;
  if (!Widen(path, &wpath)) return EINVAL;
  // Opening the file resolves its links; the handle then names the target.
  Handle file(CreateFileW(wpath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == nullptr) return LastErrno();
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    // On success the result is the count of characters copied, which is less than the buffer.
    // Otherwise it is the size needed, and the loop grows the buffer to that size and asks again.
    const DWORD n = GetFinalPathNameByHandleW(file.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return LastErrno();
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n);  // n is the size needed, terminator included
  }
  // "\\?\C:\dir" to "C:\dir", "\\?\UNC\server\share" to "\\server\share".
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    buf.replace(0, 8, L"\\\\");
  } else if (buf.rfind(L"\\\\?\\", 0) == 0) {
    buf.erase(0, 4);
  }
  *resolved = Narrow(buf.data(), buf.size());
  return 0;
}

Failure SyncDirectory(const std::string&) {
  // Windows has no flush of a directory's entries; NTFS journals them.
  return {};
}

// Writes "dir/name" as "dir/.name.tmp" beside it, flushes that file, makes it read-only when
// asked, then moves it over the target. Each Failure names its step and the file. After the
// temporary file is opened, any failure deletes it.
Failure ReplaceFile(const std::string& path, std::string_view data, unsigned mode) {
  const size_t slash = path.find_last_of("/\\");
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const std::string tmp = path.substr(0, name_at) + "." + path.substr(name_at) + ".tmp";
  std::wstring wpath, wtmp;
  if (!Widen(path, &wpath) || !Widen(tmp, &wtmp)) return {"open " + tmp, EINVAL};
  Failure failure;
  {
    // CREATE_ALWAYS replaces a leftover of a writer that was killed.
    Handle file(CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == nullptr) return {"open " + tmp, LastErrno()};
    while (!data.empty()) {
      // WriteFile takes a DWORD count, so at most 1 GiB goes at a time. Short writes go on from
      // where the last one stopped.
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
      DWORD n = 0;
      if (!WriteFile(file.get(), data.data(), chunk, &n, nullptr)) {
        failure = {"write " + tmp, LastErrno()};
        break;
      }
      data.remove_prefix(n);
    }
    if (!failure && !FlushFileBuffers(file.get())) failure = {"fsync " + tmp, LastErrno()};
  }
  // Only the write bit means anything here: without it the file is read-only.
  if (!failure && (mode & 0200) == 0 &&
      !SetFileAttributesW(wtmp.c_str(), FILE_ATTRIBUTE_READONLY)) {
    failure = {"chmod " + tmp, LastErrno()};
  }
  if (!failure && !MoveFileExW(wtmp.c_str(), wpath.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    failure = {"rename " + tmp + " " + path, LastErrno()};
  }
  if (failure) DeleteFileW(wtmp.c_str());
  return failure;
}

int CreateExclusive(const std::string& path, int* fd) {
  std::wstring wpath;
  if (!Widen(path, &wpath)) return EINVAL;
  int f = -1;
  // _O_EXCL fails with EEXIST if the file exists. _O_NOINHERIT keeps the descriptor out of child
  // processes. rc is already an errno value.
  const errno_t rc =
      _wsopen_s(&f, wpath.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (rc != 0) return rc;
  *fd = f;
  return 0;
}

int SyncFile(int fd) { return _commit(fd) == 0 ? 0 : errno; }

int CloseFile(int fd) { return _close(fd) == 0 ? 0 : errno; }

int ModeOf(const std::string& path, FileMode* mode) {
  std::wstring wpath;
  if (!Widen(path, &wpath)) return EINVAL;
  struct _stat64 st {};
  if (_wstat64(wpath.c_str(), &st) != 0) return errno;
  *mode = static_cast<FileMode>(st.st_mode & 0777);
  return 0;
}

int SetMode(const std::string& path, FileMode mode) {
  std::wstring wpath;
  if (!Widen(path, &wpath)) return EINVAL;
  // Only the owner's write bit means something: without it, read-only.
  return _wchmod(wpath.c_str(), (mode & 0200) != 0 ? _S_IREAD | _S_IWRITE : _S_IREAD) == 0
             ? 0
             : errno;
}

int LinkFile(const std::string& from, const std::string& to) {
  std::wstring wfrom, wto;
  if (!Widen(from, &wfrom) || !Widen(to, &wto)) return EINVAL;
  // CreateHardLinkW takes the new name first, hence wto before wfrom.
  return CreateHardLinkW(wto.c_str(), wfrom.c_str(), nullptr) ? 0 : LastErrno();
}

int RenameFile(const std::string& from, const std::string& to) {
  std::wstring wfrom, wto;
  if (!Widen(from, &wfrom) || !Widen(to, &wto)) return EINVAL;
  return MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : LastErrno();
}

int RemovePath(const std::string& path) {
  std::wstring wpath;
  if (!Widen(path, &wpath)) return EINVAL;
  const DWORD attrs = GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return LastErrno();
  // A directory needs RemoveDirectoryW, which removes only an empty one. DeleteFileW is for files.
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return RemoveDirectoryW(wpath.c_str()) ? 0 : LastErrno();
  }
  return DeleteFileW(wpath.c_str()) ? 0 : LastErrno();
}

// Opens or creates the file and tries to lock its first byte exclusively, without waiting. There
// are three results: 0 with a descriptor means locked; 0 with *fd = -1 means another holder has
// it; any other value is an error, and then the file is closed.
int TryLockFile(const std::string& path, int* fd) {
  std::wstring wpath;
  if (!Widen(path, &wpath)) return EINVAL;
  int f = -1;
  const errno_t rc = _wsopen_s(&f, wpath.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                               _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (rc != 0) return rc;
  OVERLAPPED at{};
  if (!LockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(f)),
                  LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD code = GetLastError();
    _close(f);
    if (code != ERROR_LOCK_VIOLATION) return ErrnoFromWindows(code);
    *fd = -1;
    return 0;
  }
  *fd = f;
  return 0;
}

void UnlockFile(const std::string& path, int fd) {
  // An open file cannot be removed here: closed first, removed if no other
  // process has opened it meanwhile (else it stays for the next one).
  _close(fd);
  std::wstring wpath;
  if (Widen(path, &wpath)) DeleteFileW(wpath.c_str());
}

// Files examined and read without waiting.

namespace {

// The file at `path` opened for `access` (0 only to ask about it), links
// followed; a directory too.
HANDLE OpenToExamine(const std::wstring& wpath, DWORD access) {
  return CreateFileW(wpath.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Pipes, consoles and devices are kOther before the attributes are read. If info was zeroed
// because the query failed, a disk file counts as regular.
FileKind KindOfHandle(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
  if (GetFileType(h) != FILE_TYPE_DISK) return FileKind::kOther;
  if ((info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kDirectory;
  return FileKind::kRegular;
}

}  // namespace

int IdentifyFile(const std::string& path, FileIdentity* out) {
  std::wstring wpath;
  if (!Widen(path, &wpath)) return EINVAL;
  Handle file(OpenToExamine(wpath, 0));
  if (file.get() == nullptr) return LastErrno();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return LastErrno();
  out->kind = KindOfHandle(file.get(), &info);
  out->device = info.dwVolumeSerialNumber;
  // The 64-bit file index is joined from its halves: high 1 and low 2 give 0x100000002. Together
  // with the volume serial it identifies the file across different paths.
  out->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 0;
}

Failure ReadRegularFile(const std::string& path, std::size_t limit, FileKind* kind,
                        std::string* data) {
  std::wstring wpath;
  if (!Widen(path, &wpath)) return {"open " + path, EINVAL};
  Handle file(OpenToExamine(wpath, GENERIC_READ));
  if (file.get() == nullptr) return {"open " + path, LastErrno()};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) {
    info = {};
  }
  *kind = KindOfHandle(file.get(), &info);
  // Anything other than a disk file succeeds with *data left as it was, so callers must check
  // *kind.
  if (*kind == FileKind::kOther) return {};
  if (*kind == FileKind::kDirectory) return {"read " + path, EISDIR};
  data->clear();
  char buf[65536];
  // Reads while at most `limit` bytes are held, so a file longer than the limit yields at least
  // limit + 1 bytes. The next line cuts the result to exactly that. With limit 10 and a 65536-byte
  // read, the loop stops and data becomes 11 bytes, so the caller can tell the file was too long.
  while (data->size() <= limit) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return {"read " + path, LastErrno()};
    if (n == 0) break;
    data->append(buf, n);
  }
  if (data->size() > limit + 1) data->resize(limit + 1);
  return {};
}

}  // namespace port
