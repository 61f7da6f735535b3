/*
 * Returns an n-byte string filled by the port layer's secure random source, or an OS error
 * carrying its code.
 */
#include "base/random.h"

#include "port/port.h"

namespace base {

Result<std::string> SecureRandomBytes(size_t n) {
  std::string out(n, '\0');
  if (int code = port::SecureRandom(out.data(), n)) return Error::Os("getrandom", code);
  return out;
}

}  // namespace base
