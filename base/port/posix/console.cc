// The program's arguments and standard streams on POSIX systems: both are
// bytes already.
#include "port/port.h"

namespace port {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

void UseBinaryStandardStreams() {}

}  // namespace port
