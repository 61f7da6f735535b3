// HTTP-date parsing: never crashes, and whatever it accepts is a time that
// can be formatted.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<base::WallTime> t = base::ParseHTTPDate(text);
  if (t && base::FormatRFC3339Nano(*t).empty()) std::abort();
  return 0;
}
