// What the watch keeps on disk between cycles and across restarts, as the
// environment asks: the alert states and notice counts in the state
// directory, and the metrics file. With neither setting nothing is read or
// written.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/streams.h"
#include "monitor/alert_state.h"
#include "monitor/check_result.h"
#include "monitor/monitor_config.h"
#include "persist/notice_counts.h"

namespace pemblet::persist {

// The name of the state file in the state directory.
inline constexpr std::string_view kStateFileName = "state.json";

// Where the files go; an empty path: that file is not kept. A plain value.
struct agentFileSettings {
  std::string StateFile;
  std::string MetricsFile;

  // From the values of PEMBLET_STATE_DIR, systemd's STATE_DIRECTORY (a
  // colon-separated list: its first entry) and PEMBLET_METRICS_FILE; the
  // first wins over the second when both are set.
  static agentFileSettings from(std::string_view pemblet_state_dir,
                                std::string_view state_directory, std::string_view metrics_file);
  // The same from this process's environment.
  static agentFileSettings fromEnvironment();
};

// Keeps the files of one watch run. Every method runs on the watch's own
// task; not safe for concurrent use. A file that cannot be written is
// reported with one line on the error stream, once until the error
// changes or a write succeeds again; the watch goes on either way.
class agentFiles {
 public:
  // The configuration and the stream must outlive the object.
  agentFiles(agentFileSettings settings, const monitor::monitorConfig& config, cli::Output& err);

  // At start: puts into `states` the saved state of each configured check
  // whose name, type and target are unchanged, its times moved onto the
  // clock of `now`; every other check keeps the state it has, and saved
  // states of checks that are gone are dropped. A state file that cannot
  // be used leaves every state as it is, with one line on the error stream.
  void load(std::map<std::string, monitor::checkState>& states, const monitor::MonitorTime& now);

  // One notice of `transition` was sent to every recipient, or not.
  void countNotice(std::string_view transition, bool sent) { notices_.count(transition, sent); }

  // After each cycle (`start` before its checks ran, `end` after its last
  // notice): saves the states and writes the metrics file.
  void cycleDone(const std::vector<monitor::checkResult>& results,
                 const std::map<std::string, monitor::checkState>& states,
                 const monitor::MonitorTime& start, const monitor::MonitorTime& end);

 private:
  // Writes `failure` (empty: success) as one line unless it repeats the
  // last one written for the same file.
  void report(std::string& last, std::string_view what, const base::Error& failure);

  const agentFileSettings settings_;
  const monitor::monitorConfig& config_;
  cli::Output& err_;
  noticeCounts notices_;
  std::string last_state_error_;
  std::string last_metrics_error_;
};

}  // namespace pemblet::persist
