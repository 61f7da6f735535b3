// The TLS probe against loopback TLS servers whose certificates come from a
// test CA made here, trusted through SSL_CERT_FILE.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "monitor/probes.h"
#include "testkit/peers.h"
#include "testkit/temp_files.h"

namespace pemblet::monitor {
namespace {

using base::kMillisecond;
using base::kSecond;

// Offsets in seconds from the moment a certificate is made; makeCert adds them to the current time
// for notBefore and notAfter.
constexpr long kDay = 86400;
constexpr long kHour = 3600;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// A fresh P-256 key on each call; each test signs all its leaves with one key and hands that same
// key to every server it starts.
Key newKey() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }

void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  // ASSERT in a void helper only returns from addExt, so a bad extension text fails the test while
  // the certificate is still built and signed without that extension.
  ASSERT_NE(ext, nullptr) << value;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, valid from now + not_before to now + not_after
// (seconds), signed by the issuer (itself when issuer is null).
Cert makeCert(EVP_PKEY* key, const std::string& cn, const char* san, long not_before,
              long not_after, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  // Each certificate made in the process gets the next serial, so the CA and the leaves never
  // share one.
  static long serial = 1;
  Cert c(X509_new(), X509_free);
  // Version field 2 is X.509 v3, which the extensions added below need.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial++);
  // Both ends are taken from the same `now`, so the validity window is exactly not_after -
  // not_before seconds long.
  time_t now = std::time(nullptr);
  X509_time_adj_ex(X509_getm_notBefore(c.get()), 0, not_before, &now);
  X509_time_adj_ex(X509_getm_notAfter(c.get()), 0, not_after, &now);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(c.get(), key);
  X509* signer = issuer ? issuer : c.get();
  // The CA gets the constraints and key usage of an issuer; a leaf gets CA:FALSE and a
  // subjectAltName only when `san` is given, so a null `san` leaves the host named only in the CN.
  if (ca) {
    addExt(c.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExt(c.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(c.get(), signer, NID_basic_constraints, "CA:FALSE");
    if (san) addExt(c.get(), signer, NID_subject_alt_name, san);
  }
  EXPECT_GT(X509_sign(c.get(), issuer_key ? issuer_key : key, EVP_sha256()), 0);
  return c;
}

// A TLS server on 127.0.0.1 that completes handshakes one connection at a
// time and notes the server name each client sent.
class TLSServer {
 public:
  // tls11_only drops the security level and caps the server at TLS 1.1, below the client's TLS 1.2
  // minimum, so the handshake must fail. The thread starts last, after every member has been
  // built.
  TLSServer(EVP_PKEY* key, X509* cert, bool tls11_only = false)
      : ctx_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free) {
    SSL_CTX_use_certificate(ctx_.get(), cert);
    SSL_CTX_use_PrivateKey(ctx_.get(), key);
    if (tls11_only) {
      SSL_CTX_set_security_level(ctx_.get(), 0);
      SSL_CTX_set_cipher_list(ctx_.get(), "DEFAULT@SECLEVEL=0");
      SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_VERSION);
      SSL_CTX_set_max_proto_version(ctx_.get(), TLS1_1_VERSION);
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~TLSServer() {
    // Shutting down the listener makes the blocking accept4 fail, which ends Serve so that join
    // can return.
    listener_.Shutdown();  // wakes accept
    thread_.join();
  }
  int Port() const { return listener_.Port(); }
  // The server name of the first completed handshake; waits for it, since
  // the client may finish before the server has noted it.
  std::string ServerName() {
    std::unique_lock lock(mu_);
    // Gives up after 30 seconds and then returns an empty name, which fails the test's comparison
    // rather than hanging it.
    cv_.wait_for(lock, std::chrono::seconds(30), [this] { return handshakes_ > 0; });
    return server_name_;
  }

 private:
  void Serve() {
    for (;;) {
      const int c = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      SSL* ssl = SSL_new(ctx_.get());
      SSL_set_fd(ssl, c);
      // Only completed handshakes are counted; a client that refuses the certificate ends the
      // handshake before this point.
      if (SSL_accept(ssl) == 1) {
        const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        {
          std::lock_guard lock(mu_);
          // Only the first handshake records its name; a client that sent no SNI leaves it empty,
          // as for an IP target.
          if (handshakes_++ == 0) server_name_ = sni ? sni : "";
        }
        cv_.notify_all();
        char buf[256];
        // Reads until the client closes, so the connection stays up until the probe is done with
        // it.
        while (SSL_read(ssl, buf, sizeof buf) > 0) {
        }
      }
      SSL_free(ssl);
      // Clears this thread's OpenSSL error queue so that one connection's failure does not carry
      // over into the next.
      ERR_clear_error();
      close(c);
    }
  }

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_;
  testkit::LoopbackListener listener_{16};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  int handshakes_ = 0;
  std::string server_name_;
};

// The test CA, trusted through SSL_CERT_FILE for the whole suite.
class CheckTLS : public ::testing::Test {
 protected:
  // The CA is valid from a day ago for ten years. Both variables are set before any probe runs, so
  // the client loads the test CA in place of the system's roots.
  static void SetUpTestSuite() {
    // Ignoring SIGPIPE turns a write to a closed socket into an error return.
    std::signal(SIGPIPE, SIG_IGN);  // a peer that hangs up must not end the test
    dir_ = new testkit::TempDir();
    // Kept as raw pointers for the whole suite and freed in TearDownTestSuite.
    ca_key_ = newKey().release();
    ca_ = makeCert(ca_key_, "pemblet test CA", nullptr, -kDay, 3650 * kDay, nullptr, nullptr, true)
              .release();
    const std::string path = dir_->Join("ca.pem");
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, ca_);
    std::fclose(f);
    setenv("SSL_CERT_FILE", path.c_str(), 1);
    setenv("SSL_CERT_DIR", dir_->path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    // Unsetting the variables lets later suites in this process see the system's roots again.
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    X509_free(ca_);
    EVP_PKEY_free(ca_key_);
    delete dir_;
  }

  // A leaf for localhost and 127.0.0.1 (or `san`) issued by the test CA.
  static Cert leaf(EVP_PKEY* key, long not_after, const char* san = "DNS:localhost,IP:127.0.0.1",
                   long not_before = -kHour) {
    // By default the leaf is already an hour old, and its SAN covers both target forms, localhost
    // and 127.0.0.1.
    return makeCert(key, "leaf", san, not_before, not_after, ca_, ca_key_, false);
  }

  static checkConfig tlsCheck(std::string target, int64_t min_days = 14,
                              base::Duration timeout = 10 * kSecond) {
    checkConfig c;
    c.Name = "cert";
    c.Type = "tls";
    c.Target = std::move(target);
    c.MinDays = min_days;
    c.Timeout.value = timeout;
    return c;
  }

  static base::Result<std::string> probe(const std::string& target, int64_t min_days = 14,
                                         base::Duration timeout = 10 * kSecond) {
    // A background context means only the timeout can end a stalled probe.
    return checkTLS(base::Context::Background(), tlsCheck(target, min_days, timeout));
  }

  static inline testkit::TempDir* dir_ = nullptr;
  static inline EVP_PKEY* ca_key_ = nullptr;
  static inline X509* ca_ = nullptr;
};

std::string local(int port) { return "127.0.0.1:" + std::to_string(port); }

TEST_F(CheckTLS, DaysLeftAgainstTheThreshold) {
  Key key = newKey();
  struct Case {
    long not_after;
    int64_t min_days;
    bool healthy;
    std::string text;
  } cases[] = {
      {100 * kDay + kHour, 14, true, "证书剩余 100 天"},
      {14 * kDay + kHour, 14, true, "证书剩余 14 天"},
      {10 * kDay + 12 * kHour, 14, false, "证书将在 10 天后过期，阈值为 14 天"},
      {13 * kDay + 23 * kHour, 14, false, "证书将在 13 天后过期，阈值为 14 天"},
  };
  for (const Case& c : cases) {
    Cert cert = leaf(key.get(), c.not_after);
    // A new server for each case, since a server's certificate is fixed when it is built.
    TLSServer srv(key.get(), cert.get());
    auto r = probe(local(srv.Port()), c.min_days);
    EXPECT_EQ(r.ok(), c.healthy) << c.text;
    EXPECT_EQ(r.ok() ? r.value() : r.error().Text(), c.text);
  }
}

TEST_F(CheckTLS, ServerNameIsSentForAHostName) {
  Key key = newKey();
  Cert cert = leaf(key.get(), 100 * kDay + kHour);
  TLSServer srv(key.get(), cert.get());
  // A host name target makes the client send SNI, which the server records.
  auto r = probe("localhost:" + std::to_string(srv.Port()));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r.value(), "证书剩余 100 天");
  EXPECT_EQ(srv.ServerName(), "localhost");
}

TEST_F(CheckTLS, RefusedCertificatesAndProtocols) {
  Key key = newKey();
  // Valid from ten days ago until one day ago.
  Cert expired = leaf(key.get(), -kDay, "DNS:localhost,IP:127.0.0.1", -10 * kDay);
  Cert self_signed =
      makeCert(key.get(), "self", nullptr, -kHour, 100 * kDay, nullptr, nullptr, false);
  Cert other_name = leaf(key.get(), 100 * kDay, "DNS:other.test");
  Cert good = leaf(key.get(), 100 * kDay);
  // Trusted, and naming the host only in the legacy Common Name.
  Cert cn_name = makeCert(key.get(), "localhost", nullptr, -kHour, 100 * kDay, ca_, ca_key_, false);
  Cert cn_ip = makeCert(key.get(), "127.0.0.1", nullptr, -kHour, 100 * kDay, ca_, ca_key_, false);
  struct Case {
    X509* cert;
    bool tls11_only;
    bool by_name;  // target localhost:port instead of 127.0.0.1:port
    std::string want;  // the detail begins with this
  } cases[] = {
      {expired.get(), false, false,
       "TLS 连接失败: tls: failed to verify certificate: certificate has expired"},
      {self_signed.get(), false, false, "TLS 连接失败: tls: failed to verify certificate: "},
      {other_name.get(), false, false,
       "TLS 连接失败: tls: failed to verify certificate: IP address mismatch"},
      {other_name.get(), false, true,
       "TLS 连接失败: tls: failed to verify certificate: hostname mismatch"},
      {good.get(), true, false, "TLS 连接失败: tls handshake: "},
      {cn_name.get(), false, true,
       "TLS 连接失败: tls: failed to verify certificate: hostname mismatch"},
      {cn_ip.get(), false, false,
       "TLS 连接失败: tls: failed to verify certificate: IP address mismatch"},
  };
  for (const Case& c : cases) {
    TLSServer srv(key.get(), c.cert, c.tls11_only);
    const std::string target =
        (c.by_name ? "localhost:" : "127.0.0.1:") + std::to_string(srv.Port());
    auto r = probe(target);
    ASSERT_FALSE(r.ok()) << c.want;
    // rfind at position 0 tests that the text begins with `want`; the self-signed and protocol
    // cases fix only a prefix.
    EXPECT_EQ(r.error().Text().rfind(c.want, 0), 0u) << r.error().Text();
  }
}

TEST_F(CheckTLS, TargetsThatDoNotSplitOrAnswer) {
  auto bad = probe("a:b:c");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "TLS target 无效: address a:b:c: too many colons in address");
  // No host: no name to verify the certificate against.
  for (const std::string target : {":443", "[]:443"}) {
    auto empty = probe(target);
    ASSERT_FALSE(empty.ok()) << target;
    EXPECT_EQ(empty.error().Text(), "TLS target 无效: address " + target + ": missing host");
  }

  testkit::RefusedPort refused;
  auto r = probe(local(refused.Port()));
  ASSERT_FALSE(r.ok());
  // Nothing accepts on this port, so the dial error names the target.
  EXPECT_EQ(r.error().Text(),
            "TLS 连接失败: dial tcp " + local(refused.Port()) + ": connect: Connection refused");

  // Accepts and never takes part in the handshake.
  testkit::RawServer mute([](testkit::RawConnection& c) { c.WaitForStop(); }, false);
  // The server accepts and stays silent, so the 300 ms limit passes during the handshake.
  auto m = probe(local(mute.Port()), 14, 300 * kMillisecond);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().Text(), "TLS 连接失败: tls handshake: i/o timeout");
}

TEST(CertificateDaysLeft, CutTowardZero) {
  constexpr int64_t h = 3600LL * 1000000000LL;
  EXPECT_EQ(certificateDaysLeft(13 * 24 * h + 23 * h), 13);
  EXPECT_EQ(certificateDaysLeft(14 * 24 * h), 14);
  EXPECT_EQ(certificateDaysLeft(14 * 24 * h - 1), 13);
  // -1 hour is -1/24 day, which cuts toward zero to 0 rather than down to -1; likewise -25 hours
  // gives -1.
  EXPECT_EQ(certificateDaysLeft(-h), 0);
  EXPECT_EQ(certificateDaysLeft(-25 * h), -1);
  // INT64_MAX ns is 2562047 whole hours plus a fraction; over 24 that is about 106751.99, which
  // cuts to 106751.
  EXPECT_EQ(certificateDaysLeft(INT64_MAX), 106751);
}

}  // namespace
}  // namespace pemblet::monitor
