// The DNS probe: address literals and names from the hosts file only; no
// lookup here reaches a real resolver.
#include <gtest/gtest.h>

#include <string>

#include "monitor/probes.h"

namespace pemblet::monitor {
namespace {

// Only Target matters to the DNS probe, which is limited by the context's deadline alone; the
// timeout is set so the config looks like a complete check.
checkConfig dnsCheck(std::string target) {
  checkConfig c;
  c.Name = "name";
  c.Type = "dns";
  c.Target = std::move(target);
  c.Timeout.value = 5 * base::kSecond;
  return c;
}

TEST(CheckDNS, LiteralsGiveThemselves) {
  // An address literal comes back as its one address, so the text is exactly the prefix and the
  // literal, with no ", " separator.
  for (const char* literal : {"127.0.0.1", "::1", "192.0.2.7"}) {
    auto r = checkDNS(base::Context::Background(), dnsCheck(literal));
    ASSERT_TRUE(r.ok()) << literal << ": " << r.error().Text();
    EXPECT_EQ(r.value(), std::string("解析到 ") + literal);
  }
}

TEST(CheckDNS, LocalhostFromTheHostsFile) {
  auto r = checkDNS(base::Context::Background(), dnsCheck("localhost"));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // rfind(prefix, 0) == 0 tests for a prefix; localhost may give one or both loopback addresses in
  // either order, so only the prefix and the presence of one of them are checked.
  EXPECT_EQ(r.value().rfind("解析到 ", 0), 0u) << r.value();
  const bool loopback = r.value().find("127.0.0.1") != std::string::npos ||
                        r.value().find("::1") != std::string::npos;
  EXPECT_TRUE(loopback) << r.value();
}

TEST(CheckDNS, EndedContext) {
  // Cancelling before the call makes the lookup end at once; the context branch adds "lookup
  // localhost: " inside the outer prefix, and Is still finds Canceled through both wraps.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto r = checkDNS(ctx, dnsCheck("localhost"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("DNS 解析失败: ", 0), 0u) << r.error().Text();
  EXPECT_TRUE(r.error().Is(base::Canceled())) << r.error().Text();
}

}  // namespace
}  // namespace pemblet::monitor
