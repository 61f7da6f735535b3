#include "persist/agent_files.h"

#include <chrono>
#include <tuple>
#include <utility>

#include "base/text.h"
#include "build_info/version.h"
#include "cli/env.h"
#include "persist/metrics_file.h"
#include "persist/state_file.h"

namespace pemblet::persist {

namespace {

// An error's text on one line, harmless on a terminal.
std::string OneLine(const base::Error& e) {
  std::string text = e.Text();
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return base::TerminalSafe(text);
}

}  // namespace

agentFileSettings agentFileSettings::from(std::string_view pemblet_state_dir,
                                          std::string_view state_directory,
                                          std::string_view metrics_file) {
  std::string dir(pemblet_state_dir);
  if (dir.empty()) dir = state_directory.substr(0, state_directory.find(':'));
  agentFileSettings s;
  if (!dir.empty()) s.StateFile = dir + (dir.back() == '/' ? "" : "/") + std::string(kStateFileName);
  s.MetricsFile = metrics_file;
  return s;
}

agentFileSettings agentFileSettings::fromEnvironment() {
  return from(envOr("PEMBLET_STATE_DIR", ""), envOr("STATE_DIRECTORY", ""),
              envOr("PEMBLET_METRICS_FILE", ""));
}

agentFiles::agentFiles(agentFileSettings settings, const monitor::monitorConfig& config,
                       cli::Output& err)
    : settings_(std::move(settings)), config_(config), err_(err) {}

void agentFiles::load(std::map<std::string, monitor::checkState>& states,
                      const monitor::MonitorTime& now) {
  if (settings_.StateFile.empty()) return;
  base::Result<agentState> saved = loadStateFile(settings_.StateFile, now.wall);
  if (!saved) {
    err_ << "无法使用状态文件 " << base::TerminalSafe(settings_.StateFile) << "，从头开始："
         << OneLine(saved.error()) << "\n";
    err_.Flush();
    return;
  }
  notices_ = saved->Notices;
  std::map<std::tuple<std::string_view, std::string_view, std::string>, const savedCheck*> by_key;
  for (const savedCheck& c : saved->Checks) by_key[{c.Name, c.Type, c.Target}] = &c;
  for (const monitor::checkConfig& check : config_.Checks) {
    const auto it = by_key.find({check.Name, check.Type, checkTarget(check)});
    if (it != by_key.end()) states[check.Name] = restoreCheck(*it->second, now);
  }
}

void agentFiles::cycleDone(const std::vector<monitor::checkResult>& results,
                           const std::map<std::string, monitor::checkState>& states,
                           const monitor::MonitorTime& start, const monitor::MonitorTime& end) {
  if (!settings_.StateFile.empty()) {
    agentState state;
    state.Checks.reserve(config_.Checks.size());
    for (const monitor::checkConfig& check : config_.Checks) {
      const auto it = states.find(check.Name);
      state.Checks.push_back(
          saveCheck(check, it == states.end() ? monitor::checkState{} : it->second));
    }
    state.Notices = notices_;
    report(last_state_error_, "保存状态文件", saveStateFile(settings_.StateFile, state));
  }
  if (!settings_.MetricsFile.empty()) {
    agentFigures figures;
    figures.Checks.reserve(results.size());
    for (const monitor::checkResult& r : results) {
      const auto it = states.find(r.Name);
      const bool alerting = it != states.end() && it->second.Failing;
      const int64_t failures = it != states.end() ? it->second.ConsecutiveFailure : 0;
      figures.Checks.push_back({r.Name, r.Type, r.Healthy, std::chrono::milliseconds(r.DurationMS),
                                alerting, failures});
    }
    figures.CycleEnd = end.wall;
    figures.CycleTook = end.Since(start);
    figures.Notices = notices_;
    figures.Version = std::string(version);
    report(last_metrics_error_, "写入指标文件", writeMetricsFile(settings_.MetricsFile, figures));
  }
}

void agentFiles::report(std::string& last, std::string_view what, const base::Error& failure) {
  if (!failure) {
    last.clear();
    return;
  }
  std::string line = std::string(what) + "失败：" + OneLine(failure);
  if (line == last) return;
  err_ << line << "\n";
  err_.Flush();
  last = std::move(line);
}

}  // namespace pemblet::persist
