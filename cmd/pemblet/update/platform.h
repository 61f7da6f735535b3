// What the updater asks of the operating system: the running executable's
// path, the system and architecture the program was built for, and running
// a program with its output collected. All functions are safe to call from
// any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pemblet::update {

// The path of the running executable, as the system reports it.
base::Result<std::string> currentExecutablePath();

// The system and architecture of the build: "linux", "darwin", "windows"
// and "amd64", "arm64"; other names for other builds.
std::string_view buildOS();
std::string_view buildArch();

// How a program that was started ended.
struct ProgramExit {
  int exit_code = -1;   // when it exited
  int signal = 0;       // when a signal ended it
  std::string output;   // standard output and error, in the order written
  bool Succeeded() const { return signal == 0 && exit_code == 0; }
  // "exit status N" or "signal: <name>".
  std::string Describe() const;
};

// Runs argv[0], looked up through PATH when it holds no '/', with argv and
// the inherited environment, without a shell. Standard input is /dev/null;
// standard output and error go into one pipe; no other descriptor of this
// process reaches the child. Waits for it to end, without a time limit. An
// error means that it could not be started.
base::Result<ProgramExit> runProgram(const std::vector<std::string>& argv);

}  // namespace pemblet::update
