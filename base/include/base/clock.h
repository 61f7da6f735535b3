// Wall-clock time stamps: RFC 3339 formatting and HTTP-date parsing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace base {

using WallClock = std::chrono::system_clock;
using WallTime = WallClock::time_point;

// RFC 3339 with whole seconds in the local zone: 2026-12-16T23:16:01+08:00,
// "Z" for offset zero.
std::string FormatRFC3339(WallTime t);
// The same with the fraction of the second, trailing zeros dropped:
// 2026-12-16T23:16:01.25+08:00.
std::string FormatRFC3339Nano(WallTime t);

// Parses the three HTTP-date forms, tried in this order:
//   IMF-fixdate  Sun, 06 Nov 1994 08:49:37 GMT
//   RFC 850      Sunday, 06-Nov-94 08:49:37 GMT
//   asctime      Sun Nov  6 08:49:37 1994
// Day and month names match without regard to case; the weekday is not
// checked against the date. Two-digit years 69..99 are 19xx, 00..68 20xx.
// The zone of the first two forms is GMT or UTC; asctime has none and means
// UTC. A fraction of the second after the seconds (".25") is accepted.
// Returns nothing if none of them matches and for a date that does not
// exist (31 Apr, 29 Feb 1995, hour 24, second 60). A moment outside the
// range of WallTime (about the years 1678 to 2262) saturates: a later one
// gives WallTime::max(), an earlier one WallTime::min().
std::optional<WallTime> ParseHTTPDate(std::string_view text);

}  // namespace base
