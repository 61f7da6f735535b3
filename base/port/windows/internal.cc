// What the Windows units of the platform unit share.
#include "port/port.h"

#include "port/windows/internal.h"

#include <cerrno>

namespace port::internal {

// The nearest errno value for one of the system's error codes.
int ErrnoFromWindows(DWORD code) {
  // Several system codes fold into one errno value, and any code not listed becomes EIO.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

// Call it straight after the failing system call, before anything else on the thread can overwrite
// the last error.
int LastErrno() { return ErrnoFromWindows(GetLastError()); }

// UTF-8 to UTF-16; false when `in` is not valid UTF-8.
bool Widen(const std::string& in, std::wstring* out) {
  out->clear();
  // Empty input is handled here because MultiByteToWideChar fails on a zero length, which would
  // read as invalid UTF-8.
  if (in.empty()) return true;
  // The first call passes no buffer and only measures. Because the length is given explicitly, no
  // terminator is counted. With MB_ERR_INVALID_CHARS, an invalid byte sequence makes the call
  // return 0. For example, the 6-byte "héllo" gives n = 5.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(),
                                    static_cast<int>(in.size()), nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<size_t>(n));
  // The second call fills the sized buffer, and success requires that it writes exactly the
  // measured count.
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                             out->data(), n) == n;
}

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(const wchar_t* in, size_t size) {
  if (size == 0) return std::string();
  // WC_ERR_INVALID_CHARS is not passed, which is what lets unpaired surrogates become U+FFFD
  // instead of failing. A conversion failure gives an empty string, the same result as empty
  // input.
  const int n = WideCharToMultiByte(CP_UTF8, 0, in, static_cast<int>(size), nullptr, 0, nullptr,
                                    nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, in, static_cast<int>(size), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace port::internal
