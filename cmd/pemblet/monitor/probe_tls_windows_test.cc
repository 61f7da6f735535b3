// The TLS probe on Windows (Schannel) against loopback TLS servers of the
// build machine (`openssl s_server`, through tls_test_server.sh), whose
// certificates come from a test CA that the suite adds to the system's
// trusted roots first. The expected texts are those of the OpenSSL client.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "monitor/probes.h"
#include "testkit/peers.h"

namespace pemblet::monitor {
namespace {

using base::kMillisecond;
using base::kSecond;

constexpr long kDay = 86400;
constexpr long kHour = 3600;

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Starts a program without waiting for it; false when it could not start.
bool start(const std::string& command_line, HANDLE* process = nullptr) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring line = wide(command_line);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    ADD_FAILURE() << "CreateProcess " << command_line << ": " << GetLastError();
    return false;
  }
  CloseHandle(pi.hThread);
  if (process) {
    *process = pi.hProcess;
  } else {
    CloseHandle(pi.hProcess);
  }
  return true;
}

bool exists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Waits for a file that a Linux program makes (it cannot be waited for).
bool waitForFile(const std::string& path) {
  for (int i = 0; i < 3000; ++i) {
    if (exists(path)) return true;
    Sleep(20);
  }
  return false;
}

void writeFile(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The Linux script, run by the build machine's shell.
bool runScript(const std::string& args) {
  return start(std::string("/bin/sh ") + PEMBLET_TLS_TEST_SERVER + " " + args);
}

enum class Mode { kPlain, kSelfSigned, kTLS11Only, kSNI };

// A TLS server on 127.0.0.1 with a certificate for `cn` valid from
// now + from to now + to (seconds), issued by the test CA in `dir`. It
// ends by itself once asked to (it cannot be waited for).
class TLSServer {
 public:
  TLSServer(const std::string& dir, long from, long to, const std::string& san,
            const std::string& cn, Mode mode = Mode::kPlain) {
    static int next = 0;
    const std::string id = "server" + std::to_string(++next);
    work_ = dir + "/" + id;
    if (!runScript("serve " + dir + " " + id + " " + std::to_string(from) + " " +
                   std::to_string(to) + " " + san + " " + cn + " " + modeName(mode))) {
      return;
    }
    if (!waitForFile(work_ + "/port")) {
      ADD_FAILURE() << "the TLS test server did not start";
      return;
    }
    port_ = std::atoi(readFile(work_ + "/port").c_str());
    EXPECT_GT(port_, 0);
  }
  ~TLSServer() { writeFile(work_ + "/stop"); }
  int Port() const { return port_; }

 private:
  static const char* modeName(Mode mode) {
    switch (mode) {
      case Mode::kSelfSigned: return "self";
      case Mode::kTLS11Only: return "tls11";
      case Mode::kSNI: return "sni";
      default: return "plain";
    }
  }
  std::string work_;
  int port_ = 0;
};

// The test CA, made for the suite and trusted through the system's store
// by wine_trust_ca (in a process of its own: this one's view of the
// trusted roots is fixed once it first looks).
class CheckTLS : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A directory of the build machine's that the script can reach too.
    const char* tmp = std::getenv("TMPDIR");
    ca_dir_ = new std::string(std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/pemblet-tls-test-" +
                              std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(GetTickCount64()));
    ASSERT_TRUE(CreateDirectoryW(wide(*ca_dir_).c_str(), nullptr)) << *ca_dir_;
    ASSERT_TRUE(runScript("ca " + *ca_dir_));
    ASSERT_TRUE(waitForFile(*ca_dir_ + "/ca.done")) << "no test CA in " << *ca_dir_;
    HANDLE trust = nullptr;
    ASSERT_TRUE(start(std::string("\"") + PEMBLET_WINE_TRUST_CA + "\" " + *ca_dir_ + "/ca.pem",
                      &trust));
    const DWORD waited = WaitForSingleObject(trust, 60000);
    DWORD status = 1;
    GetExitCodeProcess(trust, &status);
    CloseHandle(trust);
    ASSERT_EQ(waited, WAIT_OBJECT_0);
    ASSERT_EQ(status, 0u) << "the test CA could not be trusted";
  }
  static void TearDownTestSuite() {
    // The servers see their directory go and end.
    if (ca_dir_) start("/bin/rm -rf " + *ca_dir_);
    delete ca_dir_;
    ca_dir_ = nullptr;
  }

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

  static inline std::string* ca_dir_ = nullptr;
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
    TLSServer srv(*ca_dir_, -kHour, c.not_after, kLocal, "leaf");
    auto r = probe(named(srv.Port()), c.min_days);
    EXPECT_EQ(r.ok(), c.healthy) << c.text;
    EXPECT_EQ(r.ok() ? r.value() : r.error().Text(), c.text);
  }
}

// The server shows the certificate for localhost only to a client that
// sends that name; an address is not sent as a name.
TEST_F(CheckTLS, ServerNameIsSentForAHostName) {
  TLSServer srv(*ca_dir_, -kHour, 100 * kDay + kHour, kLocal, "localhost", Mode::kSNI);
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
    TLSServer srv(*ca_dir_, c.from, c.to, c.san, c.cn, c.mode);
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
