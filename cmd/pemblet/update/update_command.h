// The update command: checks the release channel for a new version and
// installs it in place of the running executable.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/streams.h"

namespace pemblet {

// Runs "pemblet update" with the arguments after "update"; returns the exit
// status. Reads no standard input.
int runUpdateCommand(const std::vector<std::string>& args, cli::Input& in, cli::Output& out,
                     cli::Output& err);

namespace update {

// Program-wide seams, replaced by tests; set before a run, not during one.
//
// The path of the running executable (by default the system's answer).
extern std::function<base::Result<std::string>()> executablePath;
// Restarts the monitoring agent's service (by default restartSystemdMonitor).
extern std::function<base::Error()> restartMonitor;
// The system and architecture that pick the artefact: the build's.
struct Platform {
  std::string os;
  std::string arch;
};
extern Platform updatePlatform;
// False in builds whose installation is updated by the system's package
// manager: the command then refuses to run (status 2) before any network
// access.
extern bool selfUpdateEnabled;

}  // namespace update
}  // namespace pemblet
