// The watch's metrics file: each check's latest result and alert state and
// the agent's own figures in the Prometheus text exposition format, for
// node_exporter's textfile collector to serve.
//
// Series (every one with its HELP and TYPE lines):
//   pemblet_check_healthy{check,type}                 1 or 0
//   pemblet_check_duration_seconds{check,type}        the last check's length
//   pemblet_check_alerting{check,type}                1 while a failure is announced
//   pemblet_check_consecutive_failures{check,type}
//   pemblet_last_cycle_timestamp_seconds              when the last cycle ended
//   pemblet_last_cycle_duration_seconds
//   pemblet_notices_total{transition,result}          result: sent, failed
//   pemblet_build_info{version}                       1
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"
#include "persist/notice_counts.h"

namespace pemblet::persist {

// One check's figures after a cycle. A plain value.
struct checkFigures {
  std::string Name;
  std::string Type;
  bool Healthy = false;
  base::Duration Took{0};
  bool Alerting = false;
  int64_t ConsecutiveFailures = 0;
};

// Everything the metrics file shows. A plain value.
struct agentFigures {
  std::vector<checkFigures> Checks;
  base::WallTime CycleEnd{};
  base::Duration CycleTook{0};
  noticeCounts Notices;
  std::string Version;
};

// A label value as the format writes it between its quotes: backslash,
// double quote and line feed escaped, nothing else. Bytes that are not
// UTF-8 become U+FFFD.
std::string escapeLabelValue(std::string_view value);

// The whole exposition, ending in a line feed.
std::string formatMetrics(const agentFigures& figures);

// Replaces the file at `path` with the exposition, whole or not at all, mode
// 0644 so that an exporter running as another user reads it.
base::Error writeMetricsFile(const std::string& path, const agentFigures& figures);

}  // namespace pemblet::persist
