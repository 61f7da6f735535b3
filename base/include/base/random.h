// The operating system's cryptographically secure random source.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace base {

// n bytes from the kernel's secure random source; a failure is an OsError.
Result<std::string> SecureRandomBytes(size_t n);

}  // namespace base
