// The build's default service origin, for tests of what talks to it without
// an address option: the monitor client and the release channel.
//
// A test build points the origin at a fixed loopback port
// (-DPEMBLET_SERVICE_ORIGIN=http://127.0.0.1:PORT, as scripts/test does); a
// test then serves that port itself. Tests in other processes (ctest -j)
// want the same port, so each holds an exclusive lock on it while it runs.
#ifndef PEMBLET_TESTKIT_DEFAULT_ORIGIN_H_
#define PEMBLET_TESTKIT_DEFAULT_ORIGIN_H_

#include <string>

namespace testkit {

// Holds the build's loopback origin port for one test. Not for use across
// threads.
//
//   testkit::DefaultOrigin origin;
//   if (!origin.Usable()) GTEST_SKIP() << origin.Reason();
//   ... serve 127.0.0.1:origin.Port() ...
class DefaultOrigin {
 public:
  // Waits for the port's lock when the origin is loopback http.
  DefaultOrigin();
  ~DefaultOrigin();
  DefaultOrigin(const DefaultOrigin&) = delete;
  DefaultOrigin& operator=(const DefaultOrigin&) = delete;

  // False when the build's origin is not http://127.0.0.1:PORT.
  bool Usable() const { return port_ > 0; }
  // Why the origin cannot be served here.
  std::string Reason() const;
  int Port() const { return port_; }
  // The origin as built, e.g. "http://127.0.0.1:29419".
  static std::string Origin();

 private:
  int port_ = 0;
  int lock_fd_ = -1;
};

}  // namespace testkit

#endif  // PEMBLET_TESTKIT_DEFAULT_ORIGIN_H_
