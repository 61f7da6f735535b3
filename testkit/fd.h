// Descriptor helpers shared by the kit's own units; not for tests.
#ifndef PEMBLET_TESTKIT_FD_H_
#define PEMBLET_TESTKIT_FD_H_

#include <unistd.h>

#include <chrono>

namespace testkit::internal {

// Closes `fd` if it is open and marks it closed.
inline void CloseFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// The milliseconds left until `deadline` as a poll() timeout: 0 once it has
// passed, at most 1000 s.
inline int PollTimeout(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                  .count();
  if (left <= 0) return 0;
  return left > 1000 * 1000 ? 1000 * 1000 : static_cast<int>(left);
}

}  // namespace testkit::internal

#endif  // PEMBLET_TESTKIT_FD_H_
