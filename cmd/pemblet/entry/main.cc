#include <string>
#include <vector>

#include "cli/streams.h"
#include "entry/dispatch.h"
#include "port/port.h"

int main(int argc, char** argv) {
  // A closed pipe on an output becomes a write error that the command can
  // report, not a silent death.
  port::IgnoreBrokenPipe();
  // A run of many checks holds many sockets at once; the usual soft limit
  // of 1024 open files would not do.
  port::RaiseOpenFileLimit();
  // The same bytes in and out as on every system (no "\r\n" on Windows),
  // and the arguments as UTF-8 whatever the system's code page.
  port::UseBinaryStandardStreams();
  const std::vector<std::string> args = port::ProgramArguments(argc, argv);
  pemblet::cli::Input in(0, "/dev/stdin");
  pemblet::cli::Output out(1, "/dev/stdout");
  pemblet::cli::Output err(2, "/dev/stderr", /*unbuffered=*/true);
  const int status = pemblet::run(args, in, out, err);
  out.Flush();
  return status;
}
