// TLS servers for the Windows build's tests under wine: a test CA that the
// wine prefix trusts, and `openssl s_server` of the build machine serving
// certificates it issued (through tls_test_server.sh, which the test starts
// and talks to through files, as a Windows program under wine can neither
// wait for a Linux program nor reach its standard streams). Not for use
// across threads.
#ifndef PEMBLET_TESTKIT_TLS_SERVER_WINDOWS_H_
#define PEMBLET_TESTKIT_TLS_SERVER_WINDOWS_H_

#include <string>

namespace testkit {

// A test CA made in a directory of its own under TMPDIR (a path the build
// machine's programs reach too) and added to the trusted roots of the wine
// prefix by wine_trust_ca, in a process of its own: a process's view of the
// trusted roots is fixed once it first looks, so make the CA before the
// first TLS connection. Removing it (the destructor) ends its servers; the
// prefix keeps trusting it.
class TestCA {
 public:
  TestCA();
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  // Whether the CA was made and is trusted; a test failure says why not.
  bool Ok() const { return ok_; }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

// A TLS server on 127.0.0.1 with a certificate for CN (a Common Name) and
// SAN (a subjectAltName such as "DNS:localhost,IP:127.0.0.1", "-" for none),
// valid from now + from to now + to (seconds), issued by `ca`. It answers
// each request with a status page (s_server -www: "HTTP/1.0 200 ok"). It
// ends by itself once asked to (the destructor) or once `ca` goes.
class TLSTestServer {
 public:
  enum class Mode {
    kPlain,
    kSelfSigned,  // the certificate signs itself
    kTLS11Only,   // TLS 1.0 and 1.1 only
    kSNI,         // this certificate only for a client that sends the name CN
  };
  TLSTestServer(const TestCA& ca, long from, long to, const std::string& san,
                const std::string& cn, Mode mode = Mode::kPlain);
  ~TLSTestServer();
  TLSTestServer(const TLSTestServer&) = delete;
  TLSTestServer& operator=(const TLSTestServer&) = delete;

  // 0 when it did not start (a test failure says so).
  int Port() const { return port_; }

 private:
  std::string work_;
  int port_ = 0;
};

}  // namespace testkit

#endif  // PEMBLET_TESTKIT_TLS_SERVER_WINDOWS_H_
