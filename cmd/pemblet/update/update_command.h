// The update command: checks the release channel for a new version and
// installs it in place of the running executable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/streams.h"
#include "update/file_system.h"
#include "update/signature.h"

namespace pemblet {

// Runs "pemblet update" with the arguments after "update", with the build's
// settings on this system; returns the exit status. Reads no standard
// input.
int runUpdateCommand(const std::vector<std::string>& args, cli::Input& in, cli::Output& out,
                     cli::Output& err);

namespace update {

// What a run reaches on the machine besides the channel: the running
// executable's path, the service restart and the file operations. The
// command hands in SystemHost; tests hand in their own. A run uses its host
// from its own thread only.
class Host {
 public:
  virtual ~Host() = default;
  // The path of the running executable, as the system reports it.
  virtual base::Result<std::string> ExecutablePath() = 0;
  // Restarts the monitoring agent's service.
  virtual base::Error RestartMonitor() = 0;
  // The file operations of download and install.
  virtual FileSystem& Files() = 0;
};

// The real system: the platform's executable path, restartSystemdMonitor
// and RealFileSystem. Stateless, so safe from any thread.
class SystemHost final : public Host {
 public:
  base::Result<std::string> ExecutablePath() override;
  base::Error RestartMonitor() override;
  FileSystem& Files() override { return files_; }

 private:
  RealFileSystem files_;
};

// What a build fixes for its update command, handed in so that a test runs
// any build's flow in-process.
struct UpdateSettings {
  // The service origin ("https://host[:port]"); the release channel lies
  // below it (updateBaseURL).
  std::string origin;
  // The system and architecture that pick the artefact.
  std::string os;
  std::string arch;
  // False in builds whose installation the package manager updates: the
  // command then refuses to run (status 2) before any network access, and
  // its help says so.
  bool self_update = true;
  // The keys that sign the checksum list. Empty: the channel is not signed
  // and no signature is fetched.
  std::vector<PublicKey> trusted_keys;
};

// The build's settings: its default service origin, system, architecture,
// self-update setting and trusted keys (read once).
base::Result<UpdateSettings> buildUpdateSettings();

// The update command with the given settings and host.
int runUpdate(const std::vector<std::string>& args, cli::Output& out, cli::Output& err,
              const UpdateSettings& settings, Host& host);

// What the command list says of "update" in a build that does, or does
// not, update itself.
std::string_view updateCommandSummary(bool self_update);
// The same for this build.
std::string_view updateCommandSummary();

}  // namespace update
}  // namespace pemblet
