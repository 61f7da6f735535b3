// The watch's state file: every check's alert state and the notice counts,
// saved after each cycle and taken back at the next start, so that a restart
// forgets no alert.
//
// The file is one JSON document of version kStateVersion:
//   {"version":1,
//    "checks":[{"name":"web","type":"http","target":"https://example.net/",
//               "failing":true,"consecutive_failure":3,"consecutive_success":0,
//               "failed_at_unix_nano":1797500000000000000,
//               "last_alert_at_unix_nano":1797500000000000000,
//               "unhealthy_in_a_row":3}, ...],
//    "notices":{"failure":{"sent":1,"failed":0},"reminder":{...},"recovery":{...}}}
// Times are wall-clock readings in nanoseconds since 1970-01-01 UTC, left
// out while never set; a check is known by its name, type and target.
// Counters are at most the largest int64 and stay there. A file without
// "unhealthy_in_a_row" (written before it was kept) reads it as
// consecutive_failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "monitor/alert_state.h"
#include "monitor/monitor_config.h"
#include "persist/notice_counts.h"

namespace pemblet::persist {

inline constexpr int64_t kStateVersion = 1;
// A state file longer than this is refused unread: a thousand checks with
// long names and targets take well under a megabyte.
inline constexpr size_t kMaxStateFileSize = size_t{16} << 20;

// One check's alert state as saved: its identity and its state with the
// times in wall-clock form. A plain value.
struct savedCheck {
  std::string Name;
  std::string Type;
  std::string Target;
  bool Failing = false;
  int64_t ConsecutiveFailure = 0;
  int64_t ConsecutiveSuccess = 0;
  base::WallTime FailedAt{};     // the epoch: never set
  base::WallTime LastAlertAt{};  // the epoch: never set
  // Unhealthy results in a row, as the check gave them: unlike
  // ConsecutiveFailure, not put back when a notice fails.
  int64_t UnhealthyInARow = 0;
  friend bool operator==(const savedCheck&, const savedCheck&) = default;
};

// Everything the state file holds. A plain value.
struct agentState {
  std::vector<savedCheck> Checks;
  noticeCounts Notices;
  friend bool operator==(const agentState&, const agentState&) = default;
};

// What identifies a check's target: the path of a file or disk check, the
// target of every other kind (empty for memory and load).
std::string checkTarget(const monitor::checkConfig& check);

// A check's state and its count of unhealthy results in a row in saved form.
savedCheck saveCheck(const monitor::checkConfig& check, const monitor::checkState& state,
                     int64_t unhealthy_in_a_row);
// A saved state back in the loop's form: each time keeps its wall reading
// and gets the steady reading that lies as far before now.steady as the
// wall reading lies before now.wall. Never-set times stay zero.
monitor::checkState restoreCheck(const savedCheck& saved, const monitor::MonitorTime& now);

// The document, compact, with a final line feed.
std::string encodeState(const agentState& state);
// Reads a document. Refuses, with a one-line reason in words, anything but
// exactly one document of this version with every field of its kind: a
// counter below zero, a time before 1970 or after `now`, and a check named
// twice included. Unknown members are ignored.
base::Result<agentState> decodeState(std::string_view text, base::WallTime now);

// Reads and decodes the file at `path`. A missing file is an empty state
// (the first start); a file that cannot be read, is longer than
// kMaxStateFileSize, or is not a regular file (a FIFO, a device: never
// waited on) is refused like a document that cannot be decoded.
base::Result<agentState> loadStateFile(const std::string& path, base::WallTime now);
// Replaces the file at `path` with the encoded state, whole or not at all
// (mode 0600), as replaceFile does.
base::Error saveStateFile(const std::string& path, const agentState& state);

}  // namespace pemblet::persist
