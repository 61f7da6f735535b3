// The platform unit on POSIX systems; sections marked per system where the
// C library or kernel differ.
#include "port/port.h"

#include <cerrno>
#include <cstring>

#if defined(__linux__)
#include <sys/random.h>
#endif

namespace port {

std::string ErrnoText(int code) {
  char buf[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  // The GNU form may return a static string instead of filling buf.
  return strerror_r(code, buf, sizeof buf);
#else
  if (strerror_r(code, buf, sizeof buf) != 0) return "errno " + std::to_string(code);
  return buf;
#endif
}

bool LocalTime(std::time_t t, std::tm* tm, long* utc_offset) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return false;
  *tm = local;
  *utc_offset = local.tm_gmtoff;  // glibc, musl and the BSDs all have it
  return true;
}

int SecureRandom(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t filled = 0;
  while (filled < n) {
#if defined(__linux__)
    // getrandom may return fewer bytes than asked for (above 256 bytes, or
    // when a signal arrives), and fails with EINTR if interrupted before
    // anything was copied.
    const ssize_t got = getrandom(p + filled, n - filled, 0);
#else
    // getentropy gives at most 256 bytes a call.
    const std::size_t want = n - filled < 256 ? n - filled : 256;
    const ssize_t got = getentropy(p + filled, want) == 0 ? static_cast<ssize_t>(want) : -1;
#endif
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    filled += static_cast<std::size_t>(got);
  }
  return 0;
}

}  // namespace port
