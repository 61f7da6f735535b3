// pemblet-update-driver: the update command's flow in a process of its own,
// for tests that copy a program into a folder and let it update itself.
//
//   pemblet-update-driver ORIGIN KILL_AT [ARGS...]
//       runs "update ARGS" as this build would, but against the release
//       channel below ORIGIN and without trusted keys: the path of this
//       very program is the one replaced.
//       KILL_AT > 0 kills the process with SIGKILL before that step of
//       download and install (see FaultFileSystem); 0 kills nothing.
//   pemblet-update-driver
//       prints "pemblet-update-driver" and ends with status 0, so that a
//       test can see an installed copy run.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "update/testing/fault_file_system.h"
#include "update/update_command.h"

namespace {

using namespace pemblet::update;

// The real machine, with the file operations of a FaultFileSystem. For one
// thread.
class DriverHost : public Host {
 public:
  explicit DriverHost(int kill_at) { files_.kill_at = kill_at; }
  base::Result<std::string> ExecutablePath() override { return system_.ExecutablePath(); }
  base::Error RestartMonitor() override { return system_.RestartMonitor(); }
  FileSystem& Files() override { return files_; }

 private:
  SystemHost system_;
  testing::FaultFileSystem files_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    std::printf("pemblet-update-driver\n");
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: pemblet-update-driver ORIGIN KILL_AT [ARGS...]\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  base::Result<UpdateSettings> settings = buildUpdateSettings();
  if (!settings.ok()) return 2;
  settings->origin = argv[1];
  settings->self_update = true;
  settings->trusted_keys.clear();
  DriverHost host(std::atoi(argv[2]));
  const std::vector<std::string> args(argv + 3, argv + argc);
  pemblet::cli::Output out(1, "/dev/stdout");
  pemblet::cli::Output err(2, "/dev/stderr", /*unbuffered=*/true);
  const int status = runUpdate(args, out, err, *settings, host);
  out.Flush();
  return status;
}
