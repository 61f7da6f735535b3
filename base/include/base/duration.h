// Durations: a signed 64-bit count of nanoseconds, and its text form
// ("1h30m", "250ms", "-1.5s", "0").
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

using Duration = std::chrono::nanoseconds;

inline constexpr Duration kNanosecond{1};
inline constexpr Duration kMicrosecond{1000};
inline constexpr Duration kMillisecond{1000 * 1000};
inline constexpr Duration kSecond{1000 * 1000 * 1000};
inline constexpr Duration kMinute{60 * kSecond};
inline constexpr Duration kHour{60 * kMinute};
inline constexpr Duration kMaxDuration = Duration::max();

// Parses a sequence of decimal numbers, each with an optional fraction and
// a unit (ns, us, µs, μs, ms, s, m, h), with an optional leading sign; "0"
// alone is zero. A value that does not fit in 64 bits is refused. Error
// texts: `time: invalid duration "<text>"`, `time: missing unit in
// duration "<text>"`, `time: unknown unit "<unit>" in duration "<text>"`.
Result<Duration> ParseDuration(std::string_view text);

// Prints from hours down ("6h0m0s", "1m30s", "1.5s"); under one second
// with the smallest fitting unit ("250ms", "1.2µs", "7ns"); zero as "0s".
std::string FormatDuration(Duration d);

// d * n for n >= 0, clamped to the Duration range.
Duration SaturatingMul(Duration d, int64_t n);

}  // namespace base
