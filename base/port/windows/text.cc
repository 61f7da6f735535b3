// The C library's texts and calendar on Windows: error texts, broken-down
// times, case mapping.
#include "port/port.h"

#include "port/windows/internal.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace port {

namespace {

// The texts of the errno values of sockets, which the C runtime does not
// know ("Unknown error"), as the GNU C library words them.
const char* SocketErrnoText(int code) {
  switch (code) {
    case ECONNREFUSED: return "Connection refused";
    case ETIMEDOUT: return "Connection timed out";
    case ENETUNREACH: return "Network is unreachable";
    case EHOSTUNREACH: return "No route to host";
    case ENETDOWN: return "Network is down";
    case ECONNRESET: return "Connection reset by peer";
    case ECONNABORTED: return "Software caused connection abort";
    case EADDRNOTAVAIL: return "Cannot assign requested address";
    case EADDRINUSE: return "Address already in use";
    case EAFNOSUPPORT: return "Address family not supported by protocol";
    case EWOULDBLOCK: return "Resource temporarily unavailable";
    case EINPROGRESS: return "Operation now in progress";
    case EALREADY: return "Operation already in progress";
    case EISCONN: return "Transport endpoint is already connected";
    case ENOTCONN: return "Transport endpoint is not connected";
    case ENOTSOCK: return "Socket operation on non-socket";
    case ENOBUFS: return "No buffer space available";
    default: return nullptr;
  }
}

}  // namespace

std::string ErrnoText(int code) {
  if (const char* text = SocketErrnoText(code)) return text;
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
