#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "cli/streams.h"

int main(int argc, char** argv) {
  // A closed pipe on an output becomes a write error that the command can
  // report, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  pemblet::cli::FdBuf inBuf(0, "/dev/stdin"), outBuf(1, "/dev/stdout"), errBuf(2, "/dev/stderr");
  std::istream in(&inBuf);
  std::ostream out(&outBuf), err(&errBuf);
  err << std::unitbuf;  // diagnostics go out as they are written
  const int status = pemblet::run(args, in, out, err);
  out.flush();
  err.flush();
  return status;
}
