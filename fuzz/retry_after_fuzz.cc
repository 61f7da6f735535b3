// Retry-After header values: never crash, never a negative wait.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const base::Duration d = quilla::parseRetryAfter(text);
  if (d < base::Duration::zero()) std::abort();
  return 0;
}
