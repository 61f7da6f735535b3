// The C library's texts and calendar on POSIX systems: error texts, broken-
// down times, case mapping.
#include "port/port.h"

#include <locale.h>
#include <wctype.h>

#include <cstring>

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

bool UtcTime(std::time_t t, std::tm* tm) {
  std::tm utc{};
  if (gmtime_r(&t, &utc) == nullptr) return false;
  *tm = utc;
  return true;
}

char32_t ToLowerRune(char32_t c) {
  // The built-in UTF-8 locale, made at the first call (loading it maps some
  // 150 KB of locale tables), never freed, and safe to use from several
  // threads. Null if unavailable.
  static const locale_t kUtf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (kUtf8 == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), kUtf8));
}

}  // namespace port
