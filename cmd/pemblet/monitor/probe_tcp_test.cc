// The TCP probe and the dialer under it, against loopback listeners.
#include <gtest/gtest.h>

#include <thread>

#include "monitor/dial.h"
#include "monitor/probes.h"
#include "testkit/peers.h"

namespace pemblet::monitor {
namespace {

using base::kMillisecond;
using base::kSecond;

// checkTCP turns Timeout into a deadline through deadlineAfter; 10 s is long enough that only the
// tests that shorten it see it end a dial.
checkConfig tcpCheck(std::string target, base::Duration timeout = 10 * kSecond) {
  checkConfig c;
  c.Name = "port";
  c.Type = "tcp";
  c.Target = std::move(target);
  c.Timeout.value = timeout;
  return c;
}

// An IPv6 host with a port needs brackets, an empty host or port is accepted, and each error
// repeats the whole address.
TEST(SplitHostPort, Forms) {
  struct Case {
    std::string in, host, port, error;
  } cases[] = {
      {"example.com:443", "example.com", "443", ""},
      {"[::1]:80", "::1", "80", ""},
      {":80", "", "80", ""},
      {"host:", "host", "", ""},
      {"a:b:c", "", "", "address a:b:c: too many colons in address"},
      {"::1:80", "", "", "address ::1:80: too many colons in address"},
      {"host", "", "", "address host: missing port in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"[::1]x:80", "", "", "address [::1]x:80: missing port in address"},
      {"[a]:b]:80", "", "", "address [a]:b]:80: too many colons in address"},
      {"a[b:80", "", "", "address a[b:80: unexpected '[' in address"},
      {"a]b:80", "", "", "address a]b:80: unexpected ']' in address"},
  };
  for (const Case& c : cases) {
    auto r = splitHostPort(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Text();
      EXPECT_EQ(r->host, c.host) << c.in;
      EXPECT_EQ(r->port, c.port) << c.in;
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

TEST(CheckTCP, OpenPortIsHealthy) {
  testkit::LoopbackListener open;  // connects complete in the kernel
  auto r = checkTCP(base::Context::Background(), tcpCheck(open.Address()));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r.value(), "TCP 端口可连接");
  // A name is resolved before dialing, so localhost with the listener's port also connects.
  auto named = checkTCP(base::Context::Background(),
                        tcpCheck("localhost:" + std::to_string(open.Port())));
  EXPECT_TRUE(named.ok()) << named.error().Text();
}

TEST(CheckTCP, ClosedPortIsRefused) {
  testkit::RefusedPort refused;
  const std::string target = refused.Address();
  auto r = checkTCP(base::Context::Background(), tcpCheck(target));
  ASSERT_FALSE(r.ok());
  // The text layers the probe's prefix, "dial tcp" with the target, and the connect error; Find
  // reaches the OsError under those wraps to check the code.
  EXPECT_EQ(r.error().Text(), "TCP 连接失败: dial tcp " + target + ": connect: Connection refused");
  const auto* os = r.error().Find<base::OsError>();
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->Code(), ECONNREFUSED);
}

TEST(CheckTCP, PeerThatNeverAnswersTimesOut) {
  testkit::BlackholeListener hole;
  const std::string target = "127.0.0.1:" + std::to_string(hole.Port());
  // The probe's own limit, with a context that would wait much longer.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 60 * kSecond);
  auto r = checkTCP(ctx, tcpCheck(target, 200 * kMillisecond));
  ASSERT_FALSE(r.ok());
  // A 200 ms timeout that ends first reads as "i/o timeout", which differs from a context
  // deadline.
  EXPECT_EQ(r.error().Text(), "TCP 连接失败: dial tcp " + target + ": i/o timeout");
  // The context's deadline, with a longer timeout of the check.
  auto [short_ctx, cancel2] = base::WithTimeout(base::Context::Background(), 200 * kMillisecond);
  auto d = checkTCP(short_ctx, tcpCheck(target, 60 * kSecond));
  ASSERT_FALSE(d.ok());
  // Here the context ends first, so the error names the deadline and Is DeadlineExceeded:
  // whichever limit ends first names the failure.
  EXPECT_EQ(d.error().Text(), "TCP 连接失败: dial tcp " + target + ": context deadline exceeded");
  EXPECT_TRUE(d.error().Is(base::DeadlineExceeded()));
}

TEST(CheckTCP, CancelWakesAWaitingConnect) {
  testkit::BlackholeListener hole;
  const std::string target = "127.0.0.1:" + std::to_string(hole.Port());
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled from another thread once the connect waits for an answer.
  std::thread canceller([&hole, &cancel = cancel] {
    EXPECT_TRUE(hole.WaitForHangingConnect());
    cancel();
  });
  auto r = checkTCP(ctx, tcpCheck(target, 60 * kSecond));
  // The thread is joined before any ASSERT can return early; destroying a joinable std::thread
  // would end the process.
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "TCP 连接失败: dial tcp " + target + ": context canceled");
  EXPECT_TRUE(r.error().Is(base::Canceled()));
}

TEST(CheckTCP, UnusableTargets) {
  // "a:b:c" fails while splitting, and its message follows "dial tcp ".
  auto r = checkTCP(base::Context::Background(), tcpCheck("a:b:c"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "TCP 连接失败: dial tcp address a:b:c: too many colons in address");
  auto p = checkTCP(base::Context::Background(), tcpCheck("127.0.0.1:99999"));
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Text(), "TCP 连接失败: dial tcp: address 99999: invalid port");
}

}  // namespace
}  // namespace pemblet::monitor
