// The watch loop: cycles of all checks, their alert states and notices.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/time_source.h"
#include "cli/streams.h"
#include "monitor/alert_state.h"
#include "monitor/check_result.h"
#include "monitor/monitor_config.h"
#include "persist/agent_files.h"
#include "quilla/client.h"

namespace pemblet {

// One run of the watch loop: the configuration, the service client (none in
// dry-run mode) and one alert state per configured check. Cycles print the
// results, feed them into the states and send (or, in dry-run mode, print)
// the notices of the transitions. The loop reads the time and waits between
// cycles on the clock it is given (tests move one of their own). Everything
// runs on the caller's thread; not safe for concurrent use.
class WatchLoop {
 public:
  // `client` null means dry-run: notices are printed, not sent. `files`,
  // when given, takes back the saved states at once and keeps the files
  // after each cycle. The configuration, the client, the files, the
  // streams and the clock must outlive the loop.
  WatchLoop(const monitor::monitorConfig& config, const quilla::Client* client, cli::Output& out,
            cli::Output& err, persist::agentFiles* files = nullptr,
            const base::Clock& clock = base::Clock::Real());

  // The first cycle at once, then one per tick of a ticker with the
  // configuration's interval, until `stop` ends. Cycles never overlap and
  // ticks missed during a long cycle are dropped.
  void run(const base::Context& stop);

  // One cycle under `ctx`: all checks, their results printed, each state
  // updated with one reading of the clock, and the notices sent. A notice
  // that fails puts its check's state back, so it comes again at the next
  // cycle at which its condition still holds.
  void runCycle(const base::Context& ctx);

  // The state of the check named `name`; for tests.
  const monitor::checkState& state(const std::string& name) const { return states_.at(name); }

 private:
  const monitor::monitorConfig& config_;
  const quilla::Client* client_;
  cli::Output& out_;
  cli::Output& err_;
  persist::agentFiles* files_;
  const base::Clock& clock_;
  std::map<std::string, monitor::checkState> states_;
};

}  // namespace pemblet
