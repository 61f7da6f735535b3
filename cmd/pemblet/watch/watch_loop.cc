#include "watch/watch_loop.h"

#include <vector>

#include "base/text.h"
#include "base/ticker.h"
#include "monitor/notices.h"
#include "monitor/runner.h"
#include "monitor_cli/print_results.h"

namespace pemblet {

WatchLoop::WatchLoop(const monitor::monitorConfig& config, const quilla::Client* client,
                     cli::Output& out, cli::Output& err, persist::agentFiles* files,
                     const base::Clock& clock)
    : config_(config), client_(client), out_(out), err_(err), files_(files), clock_(clock) {
  for (const monitor::checkConfig& check : config_.Checks) states_.emplace(check.Name, monitor::checkState{});
  if (files_ != nullptr) files_->load(states_, monitor::MonitorTime::Now(clock_));
}

void WatchLoop::runCycle(const base::Context& ctx) {
  const monitor::MonitorTime start = monitor::MonitorTime::Now(clock_);
  const std::vector<monitor::checkResult> results = monitor::runAllChecks(ctx, config_.Checks);
  monitor_cli::printCheckResults(out_, results);
  // The results are out before any notice is sent, which may take a while.
  out_.Flush();
  // One reading of the clock serves every check of the cycle.
  const monitor::MonitorTime now = monitor::MonitorTime::Now(clock_);
  for (const monitor::checkResult& result : results) {
    monitor::checkState& state = states_[result.Name];
    const monitor::checkState before = state;
    const monitor::monitorTransition transition = state.update(now, result, config_);
    if (transition.empty()) continue;
    if (client_ == nullptr) {
      out_ << "DRY-RUN 通知：" << transition << " " << base::TerminalSafeLine(result.Name) << "\n";
      out_.Flush();
      continue;
    }
    // Only a delivery to every recipient advances the state: the notice
    // comes again, to all of them, at the next cycle that still calls for it.
    const base::Error e =
        monitor::sendMonitorTransition(ctx, *client_, config_, transition, result, state, now);
    // A result cut short by the stop is no finding: its notice is not counted.
    if (files_ != nullptr && !result.CutShort) files_->countNotice(transition, !e);
    if (e) {
      state = before;
      err_ << "发送 " << base::TerminalSafeLine(result.Name) << " 通知失败：" << base::TerminalSafe(e.Text())
           << "\n";
    }
  }
  // What a restart takes back is what the cycle ended with, put-backs
  // included, for every check that finished; the files keep what a check cut
  // short by the stop had before.
  if (files_ != nullptr) files_->cycleDone(results, states_, start, monitor::MonitorTime::Now(clock_));
}

void WatchLoop::run(const base::Context& stop) {
  runCycle(stop);
  // The rhythm starts when the first cycle has ended.
  base::Ticker ticker(config_.Interval.value, clock_);
  while (!ticker.Wait(stop)) runCycle(stop);
}

}  // namespace pemblet
