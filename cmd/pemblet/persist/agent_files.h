// What the watch keeps on disk between cycles and across restarts, as the
// environment asks: the alert states and notice counts in the state
// directory, and the metrics file. With neither setting nothing is read or
// written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "cli/streams.h"
#include "monitor/alert_state.h"
#include "monitor/check_result.h"
#include "monitor/monitor_config.h"
#include "persist/file_calls.h"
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
  // first wins over the second when both are set. The command reads them.
  static agentFileSettings from(std::string_view pemblet_state_dir,
                                std::string_view state_directory, std::string_view metrics_file);
};

// The name of the lock file in the state directory.
inline constexpr std::string_view kLockFileName = "watch.lock";

// Keeps the files of one watch run. Every method runs on the watch's own
// task; not safe for concurrent use. A file that cannot be written is
// reported with one line on the error stream, once until the error
// changes or a write succeeds again; the watch goes on either way.
//
// Every request to a file system runs on a thread of its own (fileCalls):
// one that has not ended after kFileWaitLimit, or kStopGrace after the
// stop, is abandoned and reported, so a file system that never answers
// holds up neither a cycle nor the stop.
//
// Only checks that finished count: a check cut short by the stop
// (checkResult::CutShort) keeps, in both files, what it had before that
// cycle, and so does every later result of that check in the run (the stop
// has come). The metrics also count each check's unhealthy results in a row
// as the checks gave them, whatever the notices did to the alert states.
class agentFiles {
 public:
  static constexpr base::Duration kFileWaitLimit = 5 * base::kSecond;
  static constexpr base::Duration kStopGrace = 40 * base::kMillisecond;

  // The configuration and the stream must outlive the object.
  agentFiles(agentFileSettings settings, const monitor::monitorConfig& config, cli::Output& err);
  // Lets go of the state directory's lock.
  ~agentFiles();
  agentFiles(const agentFiles&) = delete;
  agentFiles& operator=(const agentFiles&) = delete;

  // At start, before load, with the watch's stop context (which then bounds
  // every later request as well): refuses a metrics path whose file is not
  // a regular file (links followed) or is the state file, and takes the
  // state directory's lock for the life of the object, refusing a
  // directory that another process holds. The error, for the watch to end
  // with at once, says which and names the path. A lock that cannot be
  // taken for another reason (a missing directory, a file system that does
  // not answer) is one line on the error stream, and the watch goes on.
  base::Error start(const base::Context& stop);

  // At start: puts into `states` the saved state of each configured check
  // whose name, type and target are unchanged, its times moved onto the
  // clock of `now`; every other check keeps the state it has, and saved
  // states of checks that are gone are dropped. A state file that cannot
  // be used leaves every state as it is, with one line on the error stream.
  void load(std::map<std::string, monitor::checkState>& states, const monitor::MonitorTime& now);

  // One notice of `transition` was sent to every recipient, or not. The
  // caller counts no notice of a result cut short.
  void countNotice(std::string_view transition, bool sent) { notices_.count(transition, sent); }

  // After each cycle (`start` before its checks ran, `end` after its last
  // notice): saves the states and writes the metrics file. A check without
  // a result here keeps its state from `states`. While a check cut short
  // has no finished result of this run to show, the metrics file is left as
  // it is.
  void cycleDone(const std::vector<monitor::checkResult>& results,
                 const std::map<std::string, monitor::checkState>& states,
                 const monitor::MonitorTime& start, const monitor::MonitorTime& end);

 private:
  // Writes `failure` (empty: success) as one line unless it repeats the
  // last one written for the same file.
  void report(std::string& last, std::string_view what, const base::Error& failure);

  // The state directory's lock file, and the descriptor that holds its
  // lock (-1: none).
  std::string lock_path_;
  int lock_fd_ = -1;
  // False when the state file could not be read before the stop: it is
  // then left as it is.
  bool keep_state_ = true;
  std::unique_ptr<fileCalls> state_calls_;
  std::unique_ptr<fileCalls> metrics_calls_;
  // What one check has to show from the results that finished.
  struct keptCheck {
    monitor::checkState state;
    int64_t unhealthy_in_a_row = 0;
    bool ran = false;  // a finished result of this run is below
    bool healthy = false;
    base::Duration took{0};
    bool cut_short = false;  // cut short once in this run: nothing more counts
  };

  const agentFileSettings settings_;
  const monitor::monitorConfig& config_;
  cli::Output& err_;
  noticeCounts notices_;
  std::map<std::string, keptCheck> kept_;
  std::string last_state_error_;
  std::string last_metrics_error_;
};

}  // namespace pemblet::persist
