#include "testkit/default_origin.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#ifndef PEMBLET_TEST_SERVICE_ORIGIN
#error "PEMBLET_TEST_SERVICE_ORIGIN must be set by the build"
#endif

namespace testkit {

namespace {

int LoopbackPort(std::string_view origin) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (origin.substr(0, kPrefix.size()) != kPrefix) return 0;
  const std::string_view digits = origin.substr(kPrefix.size());
  int port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size() || port <= 0 || port > 65535) {
    return 0;
  }
  return port;
}

}  // namespace

std::string DefaultOrigin::Origin() { return PEMBLET_TEST_SERVICE_ORIGIN; }

DefaultOrigin::DefaultOrigin() {
  const int port = LoopbackPort(PEMBLET_TEST_SERVICE_ORIGIN);
  if (port == 0) return;
  const char* tmp = getenv("TMPDIR");
  const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/pemblet-test-origin-" +
                           std::to_string(port) + ".lock";
  lock_fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock_fd_ < 0) return;
  // flock blocks until every other holder closes its descriptor; only an interrupted wait is
  // retried.
  while (flock(lock_fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(lock_fd_);
      lock_fd_ = -1;
      return;
    }
  }
  port_ = port;
}

DefaultOrigin::~DefaultOrigin() {
  if (lock_fd_ >= 0) close(lock_fd_);  // releases the lock
}

std::string DefaultOrigin::Reason() const {
  return "the build's service origin " + Origin() +
         " is not http://127.0.0.1:PORT (configure with -DPEMBLET_SERVICE_ORIGIN=... as "
         "scripts/test does)";
}

}  // namespace testkit
