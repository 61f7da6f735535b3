#include "update/restart.h"

#include <string>

#include "base/text.h"
#include "update/platform.h"

namespace pemblet::update {

base::Error restartSystemdMonitor() {
  base::Result<ProgramExit> ran = runProgram({"systemctl", "restart", "pemblet-agent"});
  if (!ran.ok()) return ran.error();  // not started: there is no output
  if (ran->Succeeded()) return {};
  const base::Error failure = base::Error::New(ran->Describe());
  const std::string_view output = base::TrimSpace(ran->output);
  if (output.empty()) return failure;
  return base::Error::WithPrefix(std::string(output) + ": ", failure);
}

}  // namespace pemblet::update
