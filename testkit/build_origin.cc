/*
 * Serves a scripted local server at the service origin fixed by the build. The constructor splits
 * the origin and makes test certificates for https. For a numeric loopback origin it binds that
 * address under a file lock, so parallel test processes take turns; for a host name it binds a
 * free 127.0.0.x address. Prepare points the resolver stub at that address and, with TLS, sets
 * SSL_CERT_FILE to the test CA. A failure sets error_ and ends the constructor early.
 */
#include "testkit/build_origin.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <random>

#include "testkit/resolver_stub.h"
#include "testkit/tls_certs.h"

#ifndef PEMBLET_TEST_SERVICE_ORIGIN
#error "PEMBLET_TEST_SERVICE_ORIGIN must be set by the build"
#endif

namespace testkit {

namespace {

struct OriginParts {
  bool tls = false;
  std::string host;  // without brackets
  int port = 0;
};

// "http[s]://host[:port]" as the build checks it; false when it is not.
bool Split(std::string_view origin, OriginParts& parts) {
  // User info before the last '@' is dropped, and a bracketed host is IPv6 and may be followed
  // only by ":port".
  const size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view scheme = origin.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") return false;
  parts.tls = scheme == "https";
  std::string_view authority = origin.substr(scheme_end + 3);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    parts.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port = authority.substr(close + 2);
    }
  } else {
    // Without brackets the last colon starts the port, and with no colon substr(0, npos) keeps the
    // whole authority as the host. The port defaults to 443 or 80; one that is not fully numeric
    // or falls outside 1..65535 fails.
    const size_t colon = authority.rfind(':');
    parts.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  parts.port = parts.tls ? 443 : 80;
  if (!port.empty()) {
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), parts.port);
    if (ec != std::errc() || end != port.data() + port.size()) return false;
  }
  return !parts.host.empty() && parts.port > 0 && parts.port <= 65535;
}

// Digits and dots only, or any colon as in an IPv6 literal, count as numeric. The result chooses
// an IP or DNS name for the certificate and decides whether a lock is taken.
bool IsNumericHost(const std::string& host) {
  return host.find_first_not_of("0123456789.") == std::string::npos ||
         host.find(':') != std::string::npos;
}

// An exclusive lock on a fixed address for the life of one test: another
// test process (ctest -j) that serves the same address waits for it.
int LockAddress(const std::string& host, int port) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/pemblet-test-origin-" +
                           host + "-" + std::to_string(port) + ".lock";
  // Host and port are in the file name, so only processes serving the same address wait on each
  // other. flock is retried after a signal interrupt, and -1 means no lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

}  // namespace

std::string BuildOrigin::Origin() { return PEMBLET_TEST_SERVICE_ORIGIN; }

BuildOrigin::BuildOrigin(Files files) {
  OriginParts parts;
  if (!Split(Origin(), parts)) {
    error_ = "the build's origin " + Origin() + " is not http[s]://host[:port]";
    return;
  }
  host_ = parts.host;
  standin::Server::Options options;
  options.port = parts.port;
  options.files = std::move(files);
  if (parts.tls) {
    std::string san = IsNumericHost(host_) ? "IP:" : "DNS:";
    san.append(host_);
    certs_ = std::make_unique<TestCertificates>(san);
    if (!certs_->Ok()) {
      error_ = "the test certificates could not be made";
      return;
    }
    options.cert_file = certs_->CertFile();
    options.key_file = certs_->KeyFile();
  }

  if (IsNumericHost(host_)) {
    // A test build's loopback origin: that very address, one test at once.
    if (!standin::IsLoopbackHost(host_)) {
      error_ = "the build's origin " + Origin() + " is a numeric address that is not loopback";
      return;
    }
    // A lock failure (-1) is not fatal: the server is still started, only without the exclusion.
    lock_fd_ = LockAddress(host_, parts.port);
    address_ = host_;
    options.host = host_;
    server_ = std::make_unique<standin::Server>(options);
    if (!server_->Ok()) error_ = "serving " + host_ + ": " + server_->BindError();
    return;
  }

  // A name: a free address of 127.0.0.0/8, tried from a random start. A
  // bind fails where another test serves the same port already.
  std::random_device seed;
  const unsigned start = seed() % 253;
  for (unsigned i = 0; i < 253; ++i) {
    address_ = "127.0.0." + std::to_string(2 + (start + i) % 253);
    options.host = address_;
    server_ = std::make_unique<standin::Server>(options);
    if (server_->Ok()) return;
    error_ = "serving " + address_ + ":" + std::to_string(parts.port) + ": " + server_->BindError();
  }
}

BuildOrigin::~BuildOrigin() {
  // The server stops before the lock closes, so another process cannot bind the address while this
  // one still serves it.
  server_.reset();
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
}

void BuildOrigin::Prepare(Env& env, std::string_view more_rules,
                          std::string_view lookup_log) const {
  std::string rules;
  // A numeric origin needs no name rule; for a name, the rule maps the host to the chosen loopback
  // address, and any extra rules follow, comma-separated.
  if (!IsNumericHost(host_)) rules.append(host_).append("=").append(address_);
  if (!more_rules.empty()) {
    if (!rules.empty()) rules.push_back(',');
    rules.append(more_rules);
  }
  UseResolverStub(env, rules, lookup_log);
  if (certs_) env["SSL_CERT_FILE"] = certs_->CAFile();
}

}  // namespace testkit
