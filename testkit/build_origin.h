// The build's default service origin (e.g. https://api.peibulie.com), served
// on loopback for a child process: for the few tests that must run the real
// executable against the origin it was built with, which no option or
// environment variable can change (the monitor client's notices and the
// release channel). Tests that can run in this process pass a loopback
// origin as a parameter instead and need none of this.
//
// How it works: the stand-in of the service (tools/standin) listens on a
// loopback address of its own, 127.0.0.x, chosen free at start (so that
// tests run at once by ctest -j never share one), on the origin's port (443
// for https: tests run as root). The child is started with the getaddrinfo
// stub preloaded, which maps the origin's host to that address, and, for an
// https origin, with SSL_CERT_FILE naming a throw-away CA that signed the
// server's certificate for the origin's host. A build whose origin is plain
// http on a loopback address (a test build may set one) is served at that
// very address instead, one test at a time.
//
//   testkit::BuildOrigin origin;
//   ASSERT_TRUE(origin.Ok()) << origin.Error();
//   testkit::Env env = testkit::BaseEnv();
//   origin.Prepare(env);                      // before starting the child
//   testkit::RunResult r = testkit::RunPemblet("check", {...}, env);
//   origin.Server().Messages();               // what reached the service
//   origin.Server().Script({...});            // the next replies
//
// The release channel lives at Origin() + "/downloads/pemblet/latest": give
// the folder that holds its files (version.txt, the artefacts, the sums) to
// the constructor, and the same server answers GET requests below that path
// with those files, streamed from disk; Server().Requests() records them
// with the service's requests, and Server().Script() can replace the next
// replies (a 500, a redirect) whatever the path.
//
//   testkit::BuildOrigin origin({{"/downloads/pemblet/latest/", channel_dir}});
//
// Other names the child looks up: pass their stub rules to Prepare (see
// resolver_stub.h); every name without a rule fails, numeric hosts pass.
// Not for use across threads; the stand-in itself is.
#ifndef PEMBLET_TESTKIT_BUILD_ORIGIN_H_
#define PEMBLET_TESTKIT_BUILD_ORIGIN_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin.h"
#include "testkit/process.h"

namespace testkit {

class TestCertificates;

class BuildOrigin {
 public:
  // URL path prefix -> folder of plain files, as standin::Server::Options.
  using Files = std::vector<std::pair<std::string, std::string>>;

  // Starts serving at once. Failures show in Ok() and Error().
  explicit BuildOrigin(Files files = {});
  ~BuildOrigin();
  BuildOrigin(const BuildOrigin&) = delete;
  BuildOrigin& operator=(const BuildOrigin&) = delete;

  bool Ok() const { return server_ != nullptr && server_->Ok(); }
  // Why it is not served, when !Ok().
  const std::string& Error() const { return error_; }

  // The origin as built, e.g. "https://api.peibulie.com".
  static std::string Origin();
  // The loopback address served, e.g. "127.0.0.17".
  const std::string& Address() const { return address_; }

  // Sets up `env` for a child that is to reach this server at Origin():
  // the getaddrinfo stub with the origin's host mapped here (plus
  // `more_rules`, comma-separated), and the test CA when the origin is
  // https. A `lookup_log` file receives every name looked up.
  void Prepare(Env& env, std::string_view more_rules = "", std::string_view lookup_log = "") const;

  // The stand-in: its request log, its accepted messages, its script.
  standin::Server& Server() { return *server_; }

 private:
  std::string host_;  // the origin's host, as looked up
  std::string address_;
  std::unique_ptr<TestCertificates> certs_;
  std::unique_ptr<standin::Server> server_;
  std::string error_;
  int lock_fd_ = -1;  // held while serving a fixed loopback address
};

}  // namespace testkit

#endif  // PEMBLET_TESTKIT_BUILD_ORIGIN_H_
