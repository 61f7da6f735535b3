// Child processes for tests: the real executable or any program, run with
// exactly the environment given, with bounded waits.
#ifndef PEMBLET_TESTKIT_PROCESS_H_
#define PEMBLET_TESTKIT_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

using namespace std::chrono_literals;

// A child's complete environment, name -> value.
using Env = std::map<std::string, std::string>;

// PATH and HOME (taken from this process, with fallbacks) and LANG=C.UTF-8;
// nothing else, in particular no proxy settings.
Env BaseEnv();

struct RunResult {
  // The exit status, or 128 + the signal number when a signal ended the
  // child, or 127 when it could not be started (the reason is in err).
  int status = -1;
  std::string out;
  std::string err;
  bool timed_out = false;  // the child was killed because its limit passed
};

// Runs argv[0] (searched in this process's PATH when it has no "/") with
// exactly `env`, writes `stdin_data` to its standard input and closes it,
// and collects standard output and error separately. The child runs in a
// process group of its own, which is killed when `limit` passes.
RunResult Run(const std::vector<std::string>& argv, const Env& env,
              std::string stdin_data = "", std::chrono::seconds limit = 60s);

// A running child, for programs that keep running until told to stop.
// Waits are bounded: every method that blocks takes a limit. Not for use
// across threads.
class Process {
 public:
  enum class Stream { kOut, kErr };

  // Starts the child like Run does; standard input gets `stdin_data` and is
  // then closed.
  Process(const std::vector<std::string>& argv, const Env& env, std::string stdin_data = "");
  // Kills the process group if the child still runs, and reaps it.
  ~Process();

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Started() const { return pid_ > 0; }
  const std::string& StartError() const { return start_error_; }
  pid_t Pid() const { return pid_; }

  // The next complete line (without its line feed) of the stream, or nothing
  // when the stream ends or `limit` passes first.
  std::optional<std::string> ReadLine(Stream stream, std::chrono::milliseconds limit = 30s);
  // Reads lines of the stream until one contains `text`; returns that line.
  std::optional<std::string> WaitForLine(Stream stream, std::string_view text,
                                         std::chrono::milliseconds limit = 30s);

  // Sends `sig` to the child; returns false if that fails.
  bool Signal(int sig);

  // Waits for the child to end (killing its group when `limit` passes) and
  // for both streams to close. `out` and `err` hold everything the child
  // wrote, also what ReadLine and WaitForLine have returned.
  RunResult Wait(std::chrono::milliseconds limit = 60s);

 private:
  // Moves data between the pipes and the buffers until `done` holds, the
  // deadline passes or nothing is left to wait for; returns `done()`.
  bool Pump(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);
  void KillGroup();
  bool Reap(bool block);

  pid_t pid_ = -1;
  std::string start_error_;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int pid_fd_ = -1;
  std::string pending_in_;
  std::size_t in_offset_ = 0;
  std::string out_, err_;
  std::size_t out_cursor_ = 0, err_cursor_ = 0;
  bool exited_ = false;
  int status_ = -1;
  bool timed_out_ = false;
};

// Applies a test case's environment changes to `env` (a value sets the
// variable, nothing unsets it), replacing `placeholder` in every value with
// `value`.
void ApplyEnv(Env& env, const std::map<std::string, std::optional<std::string>>& changes,
              std::string_view placeholder, std::string_view value);

// The executables under test, from PEMBLET_BINARY and PEMBLET_STANDIN (set
// by ctest). When unset, the current test fails and a path that does not
// exist is returned.
std::string PembletBinary();
std::string StandinBinary();

// Runs `$PEMBLET_BINARY command args...` like Run. Fails the current test
// when the limit passes, or when the value of PEMBLET_API_KEY in `env`
// (without surrounding white space) shows up in standard output or error.
RunResult RunPemblet(std::string_view command, const std::vector<std::string>& args,
                     const Env& env, std::string stdin_data = "",
                     std::chrono::seconds limit = 60s);

}  // namespace testkit

#endif  // PEMBLET_TESTKIT_PROCESS_H_
