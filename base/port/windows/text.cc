// The C library's texts and calendar on Windows: error texts, broken-down
// times, case mapping.
#include "port/port.h"

#include "port/windows/internal.h"

#include <cstring>
#include <ctime>

namespace port {

std::string ErrnoText(int code) {
  char buf[256];
  if (strerror_s(buf, sizeof buf, code) != 0) return "errno " + std::to_string(code);
  return buf;
}

bool LocalTime(std::time_t t, std::tm* tm, long* utc_offset) {
  std::tm local{};
  if (localtime_s(&local, &t) != 0) return false;
  // The local fields read as UTC, less the instant, is the zone's offset.
  std::tm copy = local;
  const std::time_t as_utc = _mkgmtime(&copy);
  if (as_utc == static_cast<std::time_t>(-1)) return false;
  *tm = local;
  *utc_offset = static_cast<long>(as_utc - t);
  return true;
}

bool UtcTime(std::time_t t, std::tm* tm) {
  std::tm utc{};
  if (gmtime_s(&utc, &t) != 0) return false;
  *tm = utc;
  return true;
}

char32_t ToLowerRune(char32_t c) {
  // The system's invariant case mapping, over the code point's UTF-16 form.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  wchar_t in[2];
  int n = 1;
  if (c >= 0x10000) {
    in[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    in[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    n = 2;
  } else {
    in[0] = static_cast<wchar_t>(c);
  }
  wchar_t out[2];
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, n, out, 2, nullptr, nullptr, 0) != n) {
    return c;
  }
  if (n == 1) return static_cast<char32_t>(out[0]);
  return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (static_cast<char32_t>(out[1]) - 0xDC00);
}

}  // namespace port
