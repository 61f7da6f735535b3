// A throw-away certificate authority and one server certificate signed by
// it, made with the openssl command in a temporary directory. Children trust
// it through SSL_CERT_FILE=CAFile().
#ifndef PEMBLET_TESTKIT_TLS_CERTS_H_
#define PEMBLET_TESTKIT_TLS_CERTS_H_

#include <string>
#include <string_view>

#include "testkit/temp_files.h"

namespace testkit {

class TestCertificates {
 public:
  // `subject_alt_names` as openssl writes them, e.g. "IP:127.0.0.1,DNS:a.test",
  // or empty for none; `subject` as openssl writes it, in UTF-8.
  explicit TestCertificates(std::string_view subject_alt_names = "IP:127.0.0.1,DNS:localhost",
                            std::string_view subject = "/CN=test server");
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // False when making them failed (the test has been failed already).
  bool Ok() const { return ok_; }
  std::string CAFile() const { return dir_.Join("ca.pem"); }
  std::string CertFile() const { return dir_.Join("leaf.pem"); }
  std::string KeyFile() const { return dir_.Join("leaf.key"); }

 private:
  TempDir dir_;
  bool ok_ = false;
};

}  // namespace testkit

#endif  // PEMBLET_TESTKIT_TLS_CERTS_H_
