// The system's secure random source on Windows.
#include "port/port.h"

#include "port/windows/internal.h"

#include <bcrypt.h>

#include <cerrno>

namespace port {

int SecureRandom(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // BCryptGenRandom takes a ULONG length, so requests go in pieces of at most 0x40000000 bytes
    // (1 GiB). For example, 2.5 GiB becomes 1, 1 and 0.5.
    const ULONG chunk = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      // A failing piece returns EIO at once, and earlier pieces stay filled.
      return EIO;
    }
    p += chunk;
    n -= chunk;
  }
  return 0;
}

}  // namespace port
