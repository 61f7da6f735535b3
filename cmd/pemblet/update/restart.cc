/*
 * Restarts the agent's service through port::RunProgram and turns each way it can fail into one
 * error. A start failure becomes a system error, and a nonzero exit or a signal becomes a short
 * status text, prefixed by systemctl's trimmed output when there is any.
 */
#include "update/restart.h"

#include <string>

#include "base/text.h"
#include "port/port.h"

namespace pemblet::update {

base::Error restartSystemdMonitor() {
  port::ProgramExit ran;
  if (port::Failure f = port::RunProgram({"systemctl", "restart", "pemblet-agent"}, &ran)) {
    return base::Error::FromSystem(std::move(f.call), f.code);  // not started: no output
  }
  // Only exit status 0 with no signal counts as success.
  if (ran.signal == 0 && ran.exit_code == 0) return {};
  const base::Error failure =
      base::Error::New(ran.signal != 0 ? "signal: " + port::SignalName(ran.signal)
                                       : "exit status " + std::to_string(ran.exit_code));
  const std::string_view output = base::TrimSpace(ran.output);
  // Output that is only white space adds no prefix, leaving e.g. "exit status 4" as it is.
  if (output.empty()) return failure;
  // The status error stays reachable as a cause, so output "nope" and exit 2 give "nope: exit
  // status 2".
  return base::Error::WithPrefix(std::string(output) + ": ", failure);
}

}  // namespace pemblet::update
