#include "base/random.h"

#include <sys/random.h>

#include <cerrno>

namespace base {

Result<std::string> SecureRandomBytes(size_t n) {
  std::string out(n, '\0');
  size_t filled = 0;
  while (filled < n) {
    // getrandom may return fewer bytes than asked for (above 256 bytes, or
    // when a signal arrives), and fails with EINTR if interrupted before
    // anything was copied.
    const ssize_t got = getrandom(out.data() + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error::Os("getrandom", errno);
    }
    filled += static_cast<size_t>(got);
  }
  return out;
}

}  // namespace base
