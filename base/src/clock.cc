#include "base/clock.h"

#include <time.h>

#include <array>
#include <cstdint>

#include "base/text.h"
#include "port/port.h"

namespace base {
namespace {

using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::nanoseconds;
using std::chrono::seconds;

void AppendPadded(std::string& out, long long v, int width) {
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<size_t>(width) - digits.size(), '0');
  out.append(digits);
}

// Formats t in the local zone; with fraction, adds the nonzero fraction of
// the second without trailing zeros.
std::string Format(WallTime t, bool fraction) {
  const auto since = t.time_since_epoch();
  const auto whole = floor<seconds>(since);
  const long long nanos = duration_cast<nanoseconds>(since - whole).count();
  const time_t tt = static_cast<time_t>(whole.count());
  struct tm tm {};
  long offset = 0;
  if (!port::LocalTime(tt, &tm, &offset)) port::UtcTime(tt, &tm);

  std::string out;
  out.reserve(36);
  AppendPadded(out, tm.tm_year + 1900LL, 4);
  out.push_back('-');
  AppendPadded(out, tm.tm_mon + 1, 2);
  out.push_back('-');
  AppendPadded(out, tm.tm_mday, 2);
  out.push_back('T');
  AppendPadded(out, tm.tm_hour, 2);
  out.push_back(':');
  AppendPadded(out, tm.tm_min, 2);
  out.push_back(':');
  AppendPadded(out, tm.tm_sec, 2);
  if (fraction && nanos != 0) {
    std::string digits = std::to_string(nanos);
    digits.insert(0, 9 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    out.push_back('.');
    out.append(digits);
  }
  if (offset == 0) {
    out.push_back('Z');
  } else {
    // Whole minutes of the offset; seconds of an offset are not shown.
    long minutes = offset / 60;
    out.push_back(minutes < 0 ? '-' : '+');
    if (minutes < 0) minutes = -minutes;
    AppendPadded(out, minutes / 60, 2);
    out.push_back(':');
    AppendPadded(out, minutes % 60, 2);
  }
  return out;
}

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The fields of a date as read, before validation.
struct Fields {
  int year = 0;
  int month = 0;  // 0 for January
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  long nanos = 0;
};

// Reads a date text piece by piece. Every step returns false when the text
// does not fit, and the reader is then abandoned.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool AtEnd() const { return s_.empty(); }

  // One or more spaces; at the very end of the text, none.
  bool Spaces() {
    if (s_.empty()) return true;
    if (s_[0] != ' ') return false;
    while (!s_.empty() && s_[0] == ' ') s_.remove_prefix(1);
    return true;
  }

  bool Literal(std::string_view lit) {
    if (s_.substr(0, lit.size()) != lit) return false;
    s_.remove_prefix(lit.size());
    return true;
  }

  // The first name that begins the text, without regard to case; its index.
  template <size_t N>
  bool Name(const std::array<std::string_view, N>& names, int& index) {
    for (size_t i = 0; i < N; ++i) {
      if (s_.size() >= names[i].size() && EqualFoldAscii(s_.substr(0, names[i].size()), names[i])) {
        s_.remove_prefix(names[i].size());
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }

  // Exactly two digits.
  bool Two(int& v) {
    if (s_.size() < 2 || !IsDigit(s_[0]) || !IsDigit(s_[1])) return false;
    v = (s_[0] - '0') * 10 + (s_[1] - '0');
    s_.remove_prefix(2);
    return true;
  }

  // One or two digits.
  bool OneOrTwo(int& v) {
    if (s_.empty() || !IsDigit(s_[0])) return false;
    if (s_.size() < 2 || !IsDigit(s_[1])) {
      v = s_[0] - '0';
      s_.remove_prefix(1);
      return true;
    }
    return Two(v);
  }

  bool Four(int& v) {
    if (s_.size() < 4) return false;
    v = 0;
    for (size_t i = 0; i < 4; ++i) {
      if (!IsDigit(s_[i])) return false;
      v = v * 10 + (s_[i] - '0');
    }
    s_.remove_prefix(4);
    return true;
  }

  // hh:mm:ss with an optional fraction of the second after a period or a
  // comma (up to nine digits count; more are read and ignored).
  bool Clock(Fields& f) {
    if (!OneOrTwo(f.hour) || !Literal(":") || !Two(f.minute) || !Literal(":") || !Two(f.second)) return false;
    if (s_.size() >= 2 && (s_[0] == '.' || s_[0] == ',') && IsDigit(s_[1])) {
      size_t n = 1;
      long scale = 100000000;
      f.nanos = 0;
      for (; n < s_.size() && IsDigit(s_[n]); ++n) {
        f.nanos += (s_[n] - '0') * scale;
        scale /= 10;
      }
      s_.remove_prefix(n);
    }
    return true;
  }

  bool Zone() { return Literal("GMT") || Literal("UTC"); }

 private:
  std::string_view s_;
};

// Sun, 06 Nov 1994 08:49:37 GMT
bool ReadIMF(std::string_view text, Fields& f) {
  Reader r(text);
  int weekday = 0;
  return r.Name(kShortDays, weekday) && r.Literal(",") && r.Spaces() && r.Two(f.day) && r.Spaces() &&
         r.Name(kMonths, f.month) && r.Spaces() && r.Four(f.year) && r.Spaces() && r.Clock(f) && r.Spaces() &&
         r.Zone() && r.AtEnd();
}

// Sunday, 06-Nov-94 08:49:37 GMT
bool ReadRFC850(std::string_view text, Fields& f) {
  Reader r(text);
  int weekday = 0;
  if (!(r.Name(kLongDays, weekday) && r.Literal(",") && r.Spaces() && r.Two(f.day) && r.Literal("-") &&
        r.Name(kMonths, f.month) && r.Literal("-") && r.Two(f.year) && r.Spaces() && r.Clock(f) && r.Spaces() &&
        r.Zone() && r.AtEnd())) {
    return false;
  }
  f.year += f.year >= 69 ? 1900 : 2000;
  return true;
}

// Sun Nov  6 08:49:37 1994
bool ReadAsctime(std::string_view text, Fields& f) {
  Reader r(text);
  int weekday = 0;
  return r.Name(kShortDays, weekday) && r.Spaces() && r.Name(kMonths, f.month) && r.Spaces() &&
         r.OneOrTwo(f.day) && r.Spaces() && r.Clock(f) && r.Spaces() && r.Four(f.year) && r.AtEnd();
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian
// calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<WallTime> ToWallTime(const Fields& f) {
  const int month = f.month + 1;
  if (f.day < 1 || f.day > DaysInMonth(month, f.year)) return std::nullopt;
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  const int64_t secs =
      DaysFromCivil(f.year, month, f.day) * 86400 + f.hour * 3600LL + f.minute * 60LL + f.second;
  // Dates beyond the clock's range (about the years 1678 to 2262) saturate
  // to its ends: a date in the year 9999 is still later than any moment the
  // clock can tell.
  using D = WallTime::duration;
  constexpr int64_t kMaxSecs = floor<seconds>(D::max()).count();
  constexpr int64_t kMinSecs = std::chrono::ceil<seconds>(D::min()).count();
  if (secs > kMaxSecs) return WallTime::max();
  if (secs < kMinSecs) return WallTime::min();
  const D whole = duration_cast<D>(seconds(secs));
  const D frac = duration_cast<D>(nanoseconds(f.nanos));
  if (whole > D::zero() && frac > D::max() - whole) return WallTime::max();
  return WallTime(whole + frac);
}

}  // namespace

std::string FormatRFC3339(WallTime t) { return Format(t, false); }

std::string FormatRFC3339Nano(WallTime t) { return Format(t, true); }

std::optional<WallTime> ParseHTTPDate(std::string_view text) {
  Fields f;
  if (ReadIMF(text, f)) return ToWallTime(f);
  f = Fields{};
  if (ReadRFC850(text, f)) return ToWallTime(f);
  f = Fields{};
  if (ReadAsctime(text, f)) return ToWallTime(f);
  return std::nullopt;
}

}  // namespace base
