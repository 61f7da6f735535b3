// The file probe: does the file exist, and was it modified recently enough?
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "base/blocking_call.h"
#include "base/clock.h"
#include "base/text.h"
#include "monitor/probes.h"
#include "port/port.h"

namespace pemblet::monitor {
namespace {

constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kNsPerMinute = 60 * kNsPerSec;

// (sec, nsec) - (sec, nsec) in nanoseconds, clamped to the 64-bit range.
int64_t diffNanos(int64_t a_sec, int64_t a_nsec, int64_t b_sec, int64_t b_nsec) {
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / kNsPerSec - 1;
  const int64_t sec = a_sec - b_sec;  // both within a few centuries of 1970
  if (sec > kLimit) return std::numeric_limits<int64_t>::max();
  if (sec < -kLimit) return std::numeric_limits<int64_t>::min();
  return sec * kNsPerSec + (a_nsec - b_nsec);
}

// Whole minutes plus the leftover as a fraction, rounded half to even.
std::string minutesText(int64_t ns) {
  const double minutes = static_cast<double>(ns / kNsPerMinute) +
                         static_cast<double>(ns % kNsPerMinute) / 6e10;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", minutes);
  return buf;
}

// The stat calls in progress, by path. Never destroyed, so that no caller
// outlives it at exit.
base::BlockingCalls<port::FileTimes>& statCalls() {
  static auto* calls = [] {
    base::BlockingCallOptions options;
    options.stack_size = (64u << 10) * port::kStackScale;
    options.name_context_end = true;
    return new base::BlockingCalls<port::FileTimes>(options);
  }();
  return *calls;
}

}  // namespace

base::Error refuseNUL(const std::string& path, std::string_view op) {
  if (path.find('\0') == std::string::npos) return base::Error();
  return base::Error::Os(std::string(op) + " " + base::Quote(path), EINVAL);
}

base::Result<std::string> checkFile(const base::Context& ctx, const checkConfig& check) {
  if (base::Error err = refuseNUL(check.Path, "stat")) return base::Error::Wrap("文件不可访问: %w", err);
  const std::string& path = check.Path;
  base::Result<port::FileTimes> file =
      statCalls().Run(ctx, path, "stat " + path, [path]() -> base::Result<port::FileTimes> {
        port::FileTimes times;
        if (int code = port::StatFile(path, &times)) return base::Error::Os("stat " + path, code);
        return times;
      });
  if (!file.ok()) return base::Error::Wrap("文件不可访问: %w", file.error());
  if (file->is_directory) return base::Error::New("path 是目录，不是文件");
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       base::WallClock::now().time_since_epoch())
                       .count();
  const int64_t age =
      diffNanos(now / kNsPerSec, now % kNsPerSec, file->modified_sec, file->modified_nsec);
  const int64_t max_age = check.MaxAge.value.count();
  if (max_age > 0 && age > max_age) {
    return base::Error::New("文件已 " + minutesText(age) + " 分钟未更新，阈值 " +
                            minutesText(max_age) + " 分钟");
  }
  // The stamp shows whole seconds; clamp a time beyond what a WallTime holds.
  const int64_t limit = std::numeric_limits<int64_t>::max() / kNsPerSec - 1;
  const int64_t secs = std::clamp(file->modified_sec, -limit, limit);
  const base::WallTime when{std::chrono::duration_cast<base::WallClock::duration>(
      std::chrono::seconds(secs))};
  return "文件存在，最后更新于 " + base::FormatRFC3339(when);
}

}  // namespace pemblet::monitor
