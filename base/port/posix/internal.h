// What the POSIX units of the platform unit share. Plain functions, safe
// from any thread.
#pragma once

namespace port::internal {

// A pipe whose ends are close-on-exec, and non-blocking when asked. macOS
// has no pipe2: there the flags follow at once, and a program that another
// thread starts in between may inherit the ends (RunProgram's children do
// not: they get only what they are given).
int OpenPipe(int fds[2], bool nonblocking);

}  // namespace port::internal
