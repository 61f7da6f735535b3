// What the POSIX units of the platform unit share.
#include "port/posix/internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace port::internal {

int OpenPipe(int fds[2], bool nonblocking) {
#if defined(__APPLE__)
  if (::pipe(fds) != 0) return errno;
  for (int i = 0; i < 2; ++i) {
    // Both ends are closed on failure, so an error leaves the caller holding no descriptors.
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0 ||
        (nonblocking && ::fcntl(fds[i], F_SETFL, O_NONBLOCK) != 0)) {
      // errno is saved before close can change it.
      const int code = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      return code;
    }
  }
  return 0;
#else
  // Returns 0 on success and an errno value otherwise; on pipe2 the flags come with the pipe
  // itself.
  return ::pipe2(fds, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0)) == 0 ? 0 : errno;
#endif
}

}  // namespace port::internal
