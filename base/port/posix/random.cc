// The kernel's secure random source on POSIX systems.
#include "port/port.h"

#include <unistd.h>

#include <cerrno>

#if defined(__linux__) || defined(__APPLE__)
#include <sys/random.h>
#endif

namespace port {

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
