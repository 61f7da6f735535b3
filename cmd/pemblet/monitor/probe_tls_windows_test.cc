// The TLS probe on Windows (Schannel) against loopback TLS servers of the
// build machine (`openssl s_server`, testkit/tls_server_windows.h), whose
// certificates come from a test CA that the suite adds to the system's
// trusted roots first. The expected texts are those of the OpenSSL client.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "monitor/probes.h"
#include "testkit/peers.h"
#include "testkit/tls_server_windows.h"

namespace pemblet::monitor {
namespace {

using base::kMillisecond;
using base::kSecond;

constexpr long kDay = 86400;
constexpr long kHour = 3600;

using Mode = testkit::TLSTestServer::Mode;
using TLSServer = testkit::TLSTestServer;

// The test CA, made for the suite and trusted through the system's store.
class CheckTLS : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = std::make_unique<testkit::TestCA>();
    ASSERT_TRUE(ca_->Ok());
  }
  static void TearDownTestSuite() { ca_.reset(); }

  static base::Result<std::string> probe(const std::string& target, int64_t min_days = 14,
                                         base::Duration timeout = 10 * kSecond) {
    checkConfig c;
    c.Name = "cert";
    c.Type = "tls";
    c.Target = target;
    c.MinDays = min_days;
    c.Timeout.value = timeout;
    return checkTLS(base::Context::Background(), c);
  }

  static inline std::unique_ptr<testkit::TestCA> ca_;
};

const char* kLocal = "DNS:localhost,IP:127.0.0.1";

std::string named(int port) { return "localhost:" + std::to_string(port); }
std::string local(int port) { return "127.0.0.1:" + std::to_string(port); }

TEST_F(CheckTLS, DaysLeftAgainstTheThreshold) {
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
    TLSServer srv(*ca_, -kHour, c.not_after, kLocal, "leaf");
    auto r = probe(named(srv.Port()), c.min_days);
    EXPECT_EQ(r.ok(), c.healthy) << c.text;
    EXPECT_EQ(r.ok() ? r.value() : r.error().Text(), c.text);
  }
}

// The server shows the certificate for localhost only to a client that
// sends that name; an address is not sent as a name.
TEST_F(CheckTLS, ServerNameIsSentForAHostName) {
  TLSServer srv(*ca_, -kHour, 100 * kDay + kHour, kLocal, "localhost", Mode::kSNI);
  auto r = probe(named(srv.Port()));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r.value(), "证书剩余 100 天");
  auto by_address = probe(local(srv.Port()));
  ASSERT_FALSE(by_address.ok());
  EXPECT_EQ(by_address.error().Text(),
            "TLS 连接失败: tls: failed to verify certificate: IP address mismatch");
}

TEST_F(CheckTLS, RefusedCertificatesAndProtocols) {
  struct Case {
    long from, to;
    std::string san, cn;
    Mode mode;
    bool by_name;      // target localhost:port instead of 127.0.0.1:port
    std::string want;  // the detail begins with this
  } cases[] = {
      {-10 * kDay, -kDay, kLocal, "leaf", Mode::kPlain, true,
       "TLS 连接失败: tls: failed to verify certificate: certificate has expired"},
      {kDay, 100 * kDay, kLocal, "leaf", Mode::kPlain, true,
       "TLS 连接失败: tls: failed to verify certificate: certificate is not yet valid"},
      {-kHour, 100 * kDay, "-", "self", Mode::kSelfSigned, true,
       "TLS 连接失败: tls: failed to verify certificate: self-signed certificate"},
      {-kHour, 100 * kDay, "DNS:other.test", "leaf", Mode::kPlain, false,
       "TLS 连接失败: tls: failed to verify certificate: IP address mismatch"},
      {-kHour, 100 * kDay, "DNS:other.test", "leaf", Mode::kPlain, true,
       "TLS 连接失败: tls: failed to verify certificate: hostname mismatch"},
      {-kHour, 100 * kDay, kLocal, "leaf", Mode::kTLS11Only, true,
       "TLS 连接失败: tls handshake: "},
      // Trusted, and naming the host only in the legacy Common Name.
      {-kHour, 100 * kDay, "-", "localhost", Mode::kPlain, true,
       "TLS 连接失败: tls: failed to verify certificate: hostname mismatch"},
      {-kHour, 100 * kDay, "-", "127.0.0.1", Mode::kPlain, false,
       "TLS 连接失败: tls: failed to verify certificate: IP address mismatch"},
  };
  for (const Case& c : cases) {
    TLSServer srv(*ca_, c.from, c.to, c.san, c.cn, c.mode);
    auto r = probe(c.by_name ? named(srv.Port()) : local(srv.Port()));
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().Text().rfind(c.want, 0), 0u) << r.error().Text();
  }
}

TEST_F(CheckTLS, TargetsThatDoNotSplitOrAnswer) {
  auto bad = probe("a:b:c");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "TLS target 无效: address a:b:c: too many colons in address");
  for (const std::string target : {":443", "[]:443"}) {
    auto empty = probe(target);
    ASSERT_FALSE(empty.ok()) << target;
    EXPECT_EQ(empty.error().Text(), "TLS target 无效: address " + target + ": missing host");
  }

  testkit::RefusedPort refused;
  auto r = probe(local(refused.Port()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "TLS 连接失败: dial tcp " + local(refused.Port()) + ": connect: Connection refused");

  // Connects complete in the kernel; nothing takes part in the handshake.
  testkit::LoopbackListener mute;
  auto m = probe(local(mute.Port()), 14, 300 * kMillisecond);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().Text(), "TLS 连接失败: tls handshake: i/o timeout");
}

TEST(CertificateDaysLeft, CutTowardZero) {
  constexpr int64_t h = 3600LL * 1000000000LL;
  EXPECT_EQ(certificateDaysLeft(13 * 24 * h + 23 * h), 13);
  EXPECT_EQ(certificateDaysLeft(14 * 24 * h), 14);
  EXPECT_EQ(certificateDaysLeft(14 * 24 * h - 1), 13);
  EXPECT_EQ(certificateDaysLeft(-h), 0);
  EXPECT_EQ(certificateDaysLeft(-25 * h), -1);
  EXPECT_EQ(certificateDaysLeft(INT64_MAX), 106751);
}

}  // namespace
}  // namespace pemblet::monitor
