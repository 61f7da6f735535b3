/*
 * Makes the test certificates with three openssl runs, each searched in PATH with the base
 * environment. The first makes a self-signed root, the second a leaf key and signing request, and
 * the third signs the leaf with the root, adding the extensions written to leaf.cnf. The first
 * step that fails fails the test and stops, so Ok() is true only when all three succeeded.
 */
#include "testkit/tls_certs.h"

#include <vector>

#include <gtest/gtest.h>

#include "testkit/process.h"

namespace testkit {

TestCertificates::TestCertificates(std::string_view subject_alt_names, std::string_view subject) {
  // The leaf is marked as no CA; the subjectAltName line is written only when names were given.
  std::string extensions = "basicConstraints=CA:FALSE\n";
  if (!subject_alt_names.empty()) {
    extensions += "subjectAltName=" + std::string(subject_alt_names) + "\n";
  }
  dir_.WriteFile("leaf.cnf", extensions);
  const std::string ca_key = dir_.Join("ca.key"), csr = dir_.Join("leaf.csr");
  // -nodes leaves the keys unencrypted so that servers load them without a passphrase;
  // -CAcreateserial makes the serial file the x509 step needs.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-keyout", ca_key, "-out", CAFile(), "-days", "2", "-subj", "/CN=Test Root"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", KeyFile(), "-out", csr, "-utf8", "-subj", std::string(subject)},
      {"openssl", "x509", "-req", "-in", csr, "-CA", CAFile(), "-CAkey", ca_key,
       "-CAcreateserial", "-out", CertFile(), "-days", "2", "-extfile", dir_.Join("leaf.cnf")},
  };
  for (const auto& argv : steps) {
    const RunResult r = Run(argv, BaseEnv());
    if (r.status != 0) {
      // argv[1] names the failing step ("req" or "x509").
      ADD_FAILURE() << "openssl " << argv[1] << ": " << r.err;
      return;
    }
  }
  ok_ = true;
}

}  // namespace testkit
