/*
 * Keeps a watch run's state file and metrics file on disk, with each file-system request running
 * through a fileCalls runner (one per file) that bounds how long it is waited on. from() derives
 * the paths. The constructor gives both runners a background context, and start() replaces them
 * with runners bound to the stop, vets the metrics path and takes the state directory's lock.
 * load() then puts matching saved states back into the caller's map and into kept_, and each
 * cycleDone() folds that cycle's results into kept_ and rewrites both files. report() keeps write
 * failures to one line per distinct error, and the destructor releases the lock.
 */
#include "persist/agent_files.h"

#include <chrono>
#include <tuple>
#include <utility>

#include "base/text.h"
#include "build_info/version.h"
#include "persist/metrics_file.h"
#include "persist/state_file.h"
#include "port/port.h"

namespace pemblet::persist {

namespace {

// An error's text on one line, harmless on a terminal.
std::string OneLine(const base::Error& e) {
  // Line feeds become spaces before the escaping, so an error of several lines still prints as one
  // readable line.
  std::string text = e.Text();
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return base::TerminalSafe(text);
}

// The directory part of a file's path ("." for none), and its last part.
std::string dirName(const std::string& path) {
  // Examples: "a/b/c" gives "a/b", "/x" gives "/" rather than an empty string, and "x" with no
  // slash gives ".".
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the name: "x"
// gives "x", and "a/b" gives "b".
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

agentFileSettings agentFileSettings::from(std::string_view pemblet_state_dir,
                                          std::string_view state_directory,
                                          std::string_view metrics_file) {
  std::string dir(pemblet_state_dir);
  // Only the first colon-separated entry is used: "/var/lib/pemblet:/var/lib/other" gives
  // "/var/lib/pemblet". With no colon, find gives npos and the whole value is kept.
  if (dir.empty()) dir = state_directory.substr(0, state_directory.find(':'));
  agentFileSettings s;
  // No directory leaves StateFile empty, which means no state file and no lock. A slash is added
  // only when missing: "/srv/state/" gives "/srv/state/state.json".
  if (!dir.empty()) s.StateFile = dir + (dir.back() == '/' ? "" : "/") + std::string(kStateFileName);
  s.MetricsFile = metrics_file;
  return s;
}

agentFiles::agentFiles(agentFileSettings settings, const monitor::monitorConfig& config,
                       cli::Output& err)
    : settings_(std::move(settings)), config_(config), err_(err) {
  // Runners with a background context let load, cycleDone and the destructor work even when start
  // is never called; start replaces both.
  state_calls_ = std::make_unique<fileCalls>(base::Context::Background(), kFileWaitLimit, kStopGrace);
  metrics_calls_ = std::make_unique<fileCalls>(base::Context::Background(), kFileWaitLimit, kStopGrace);
  // Every configured check gets a default entry, so the state pass in cycleDone and the save see
  // each check before it has any result or saved state.
  for (const monitor::checkConfig& check : config_.Checks) kept_[check.Name] = {};
}

agentFiles::~agentFiles() {
  // With no lock held (start not called, no state file, or a lock that failed), there is nothing
  // to release.
  if (lock_fd_ < 0) return;
  // Closing may wait on the file system too; what is left behind ends with
  // the process.
  state_calls_->run<bool>("unlock " + lock_path_, [path = lock_path_, fd = lock_fd_] {
    port::UnlockFile(path, fd);
    return base::Result<bool>(true);
  });
}

base::Error agentFiles::start(const base::Context& stop) {
  // From here on, every request of this object is bounded by the stop context as well as by
  // kFileWaitLimit.
  state_calls_ = std::make_unique<fileCalls>(stop, kFileWaitLimit, kStopGrace);
  metrics_calls_ = std::make_unique<fileCalls>(stop, kFileWaitLimit, kStopGrace);
  const auto identify = [](fileCalls& calls, const std::string& path) {
    return calls.run<port::FileIdentity>("stat " + path, [path]() -> base::Result<port::FileIdentity> {
      port::FileIdentity id;
      if (int code = port::IdentifyFile(path, &id)) return base::Error::Os("stat " + path, code);
      return id;
    });
  };
  const auto same = [](const base::Result<port::FileIdentity>& a,
                       const base::Result<port::FileIdentity>& b) {
    // Two paths count as one file only when both stats succeed and device and inode match. A path
    // that cannot be examined, such as one not yet created, never matches.
    return a.ok() && b.ok() && a->device == b->device && a->inode == b->inode;
  };
  const std::string& metrics = settings_.MetricsFile;
  if (!metrics.empty()) {
    // What cannot be examined is left to the writes, which report it.
    const base::Result<port::FileIdentity> file = identify(*metrics_calls_, metrics);
    // A failed stat, for instance of a metrics file not written yet, is not refused; only an
    // existing file of another kind is.
    if (file.ok() && file->kind != port::FileKind::kRegular) {
      return base::Error::New("指标文件不是普通文件：" + base::TerminalSafe(metrics));
    }
    if (!settings_.StateFile.empty()) {
      // The same path however written: the same file, or the same name in
      // the same directory.
      const std::string& state = settings_.StateFile;
      // String equality catches identical paths even when neither file exists. The identity
      // comparison catches hard links and other spellings once the state file exists.
      bool clash = metrics == state || same(file, identify(*state_calls_, state));
      // When the last names match, the directories are compared by identity. So
      // "state/./state.json" or "state-link/state.json" clashes with "state/state.json" even
      // before the state file exists.
      if (!clash && baseName(metrics) == baseName(state)) {
        clash = same(identify(*metrics_calls_, dirName(metrics)), identify(*state_calls_, dirName(state)));
      }
      if (clash) return base::Error::New("指标文件不能是状态文件：" + base::TerminalSafe(metrics));
    }
  }
  // With no state file, no lock is taken and lock_fd_ stays -1.
  if (settings_.StateFile.empty()) return {};
  const std::string dir = dirName(settings_.StateFile);
  lock_path_ = dir + "/" + std::string(kLockFileName);
  // TryLockFile reports a failure by its code. A lock held elsewhere comes back as success with a
  // negative descriptor, which is handled below.
  base::Result<int> held = state_calls_->run<int>("lock " + lock_path_, [path = lock_path_]() -> base::Result<int> {
    int fd = -1;
    if (int code = port::TryLockFile(path, &fd)) return base::Error::Os("lock " + path, code);
    return fd;
  });
  // A lock that fails for another reason, such as a missing directory or a stalled file system, is
  // only warned about. start then succeeds without the lock, and lock_fd_ stays -1.
  if (!held.ok()) {
    err_ << "无法锁定状态目录 " << base::TerminalSafe(dir) << "：" << OneLine(held.error()) << "\n";
    err_.Flush();
    return {};
  }
  if (*held < 0) return base::Error::New("状态目录已被另一个 pemblet watch 使用：" + base::TerminalSafe(dir));
  lock_fd_ = *held;
  return {};
}

void agentFiles::load(std::map<std::string, monitor::checkState>& states,
                      const monitor::MonitorTime& now) {
  if (settings_.StateFile.empty()) return;
  base::Result<agentState> saved =
      state_calls_->run<agentState>("read " + settings_.StateFile, [path = settings_.StateFile, wall = now.wall] {
        return loadStateFile(path, wall);
      });
  if (!saved) {
    // Stopped before the file was read: what it holds is unknown, so it is
    // not replaced.
    if (base::IsContextError(saved.error()) && saved.error().Is(base::Canceled())) keep_state_ = false;
    err_ << "无法使用状态文件 " << base::TerminalSafe(settings_.StateFile) << "，从头开始："
         << OneLine(saved.error()) << "\n";
    err_.Flush();
    return;
  }
  // Notice counts continue from the saved ones: a failure sent before a restart and one sent after
  // add up to two.
  notices_ = saved->Notices;
  std::map<std::tuple<std::string_view, std::string_view, std::string>, const savedCheck*> by_key;
  // Keyed by name, type and target. The views point into saved->Checks, which outlives the map. Of
  // two entries with the same key, the later one wins.
  for (const savedCheck& c : saved->Checks) by_key[{c.Name, c.Type, c.Target}] = &c;
  for (const monitor::checkConfig& check : config_.Checks) {
    // A check whose type or target changed since the save misses here and keeps the caller's
    // state, as does a check that is new.
    const auto it = by_key.find({check.Name, check.Type, checkTarget(check)});
    if (it == by_key.end()) continue;
    states[check.Name] = restoreCheck(*it->second, now);
    // kept_ takes the restored state and the saved count too. A check cut short before it ever
    // finishes in this run is therefore saved as it was loaded.
    keptCheck& kept = kept_[check.Name];
    kept.state = states[check.Name];
    kept.unhealthy_in_a_row = it->second->UnhealthyInARow;
  }
}

void agentFiles::cycleDone(const std::vector<monitor::checkResult>& results,
                           const std::map<std::string, monitor::checkState>& states,
                           const monitor::MonitorTime& start, const monitor::MonitorTime& end) {
  for (const monitor::checkResult& r : results) {
    keptCheck& kept = kept_[r.Name];
    // Once cut short, a check stays cut short for the rest of the run: this result and every later
    // one of that check are ignored.
    kept.cut_short = kept.cut_short || r.CutShort;
    if (kept.cut_short) continue;
    // Counted from results alone, not from the alert state. Three unhealthy results give 3 even
    // while the state's ConsecutiveFailure stays at 1, and a healthy result resets the count to 0.
    kept.unhealthy_in_a_row = r.Healthy ? 0 : monitor::countOneMore(kept.unhealthy_in_a_row);
    kept.ran = true;
    kept.healthy = r.Healthy;
    kept.took = std::chrono::milliseconds(r.DurationMS);
  }
  for (auto& [name, kept] : kept_) {
    const auto it = states.find(name);
    // Checks without a result this cycle also take their state from `states`. A check cut short
    // keeps the state it had before the cut.
    if (!kept.cut_short && it != states.end()) kept.state = it->second;
  }
  // When keep_state_ is false, the file that could not be read before the stop is left untouched.
  if (!settings_.StateFile.empty() && keep_state_) {
    agentState state;
    state.Checks.reserve(config_.Checks.size());
    // One entry per configured check, in configuration order. Saved states of checks no longer
    // configured are not written, so they drop out of the file.
    for (const monitor::checkConfig& check : config_.Checks) {
      const keptCheck& kept = kept_[check.Name];
      state.Checks.push_back(saveCheck(check, kept.state, kept.unhealthy_in_a_row));
    }
    state.Notices = notices_;
    const base::Result<bool> saved =
        state_calls_->run<bool>("write " + settings_.StateFile,
                                [path = settings_.StateFile, state = std::move(state)]() -> base::Result<bool> {
                                  if (base::Error e = saveStateFile(path, state)) return e;
                                  return true;
                                });
    // An empty error on success clears the remembered failure.
    report(last_state_error_, "保存状态文件", saved.ok() ? base::Error() : saved.error());
  }
  if (!settings_.MetricsFile.empty()) {
    agentFigures figures;
    figures.Checks.reserve(results.size());
    for (const monitor::checkResult& r : results) {
      const keptCheck& kept = kept_[r.Name];
      // Cut short before it ever finished in this run: nothing of this run
      // to show, so the file keeps what an earlier cycle or run wrote.
      if (!kept.ran) return;
      // Values come from kept_, not from r, so a check cut short later in the run still shows its
      // last finished result.
      figures.Checks.push_back(
          {r.Name, r.Type, kept.healthy, kept.took, kept.state.Failing, kept.unhealthy_in_a_row});
    }
    figures.CycleEnd = end.wall;
    // A cycle from start to start + 2s is written as 2 seconds.
    figures.CycleTook = end.Since(start);
    figures.Notices = notices_;
    figures.Version = std::string(version);
    const base::Result<bool> written =
        metrics_calls_->run<bool>("write " + settings_.MetricsFile,
                                  [path = settings_.MetricsFile, figures = std::move(figures)]() -> base::Result<bool> {
                                    if (base::Error e = writeMetricsFile(path, figures)) return e;
                                    return true;
                                  });
    report(last_metrics_error_, "写入指标文件", written.ok() ? base::Error() : written.error());
  }
}

void agentFiles::report(std::string& last, std::string_view what, const base::Error& failure) {
  // Success forgets the last failure, so the same failure after a good write is reported again.
  if (!failure) {
    last.clear();
    return;
  }
  std::string line = std::string(what) + "失败：" + OneLine(failure);
  // A line equal to the last one is not repeated: three failing cycles in a row give one line per
  // file.
  if (line == last) return;
  err_ << line << "\n";
  err_.Flush();
  last = std::move(line);
}

}  // namespace pemblet::persist
