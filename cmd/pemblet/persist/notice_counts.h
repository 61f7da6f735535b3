// How many notices of each transition the watch sent and failed to send;
// saved with the alert states so that the counts go on across restarts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "monitor/alert_state.h"

namespace pemblet::persist {

// The three transitions that notices announce, in the order of the arrays
// of noticeCounts.
inline constexpr std::array<std::string_view, 3> kNoticeTransitions = {"failure", "reminder",
                                                                       "recovery"};

// Counts by transition (kNoticeTransitions order), saturating. A plain value, not safe
// for concurrent use.
struct noticeCounts {
  std::array<int64_t, 3> Sent{};
  std::array<int64_t, 3> Failed{};

  // Counts one notice of `transition`; a transition other than the three is
  // counted as a failure notice, as the notice that announces it is one.
  void count(std::string_view transition, bool sent) {
    size_t i = 0;
    while (i + 1 < kNoticeTransitions.size() && kNoticeTransitions[i] != transition) ++i;
    if (kNoticeTransitions[i] != transition) i = 0;
    int64_t& n = (sent ? Sent : Failed)[i];
    n = monitor::countOneMore(n);
  }
  friend bool operator==(const noticeCounts&, const noticeCounts&) = default;
};

}  // namespace pemblet::persist
