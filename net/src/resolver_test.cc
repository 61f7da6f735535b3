// The resolver on what needs no name server (numeric hosts, an ended
// context, the address forms), and, in a child of this test binary with the
// getaddrinfo stub preloaded, against a resolver that hangs.
#include "net/resolver.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "resolver_testing.h"
#include "testkit/process.h"
#include "testkit/resolver_stub.h"

namespace base {
namespace {

using namespace std::chrono_literals;

// "192.0.2.1:80", "[2001:db8::1]:80".
std::vector<std::string> Texts(const std::vector<Address>& addrs) {
  std::vector<std::string> out;
  for (const Address& a : addrs) {
    const bool v6 = a.family == Address::Family::kIPv6;
    std::string text = v6 ? "[" : "";
    text += a.IP();
    text += v6 ? "]:" : ":";
    text += std::to_string(a.port);
    out.push_back(text);
  }
  return out;
}

TEST(Resolve, NumericHostsNeedNoNameServer) {
  auto v4 = Resolve(Context::Background(), "127.0.0.1", "8080");
  ASSERT_TRUE(v4.ok()) << v4.error().Text();
  EXPECT_EQ(Texts(*v4), std::vector<std::string>{"127.0.0.1:8080"});
  auto v6 = Resolve(Context::Background(), "::1", "");
  ASSERT_TRUE(v6.ok()) << v6.error().Text();
  EXPECT_EQ(Texts(*v6), std::vector<std::string>{"[::1]:0"});
  EXPECT_TRUE((*v6)[0].IsLoopback());
}

TEST(Resolve, EndedContextWins) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto res = Resolve(ctx, "127.0.0.1", "80");
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().Is(Canceled()));
  EXPECT_EQ(res.error().Text(), "context canceled");
}

TEST(Resolve, RefusesWhatIsNoHost) {
  for (const std::string& host : {std::string(), std::string("a\0b", 3)}) {
    auto res = Resolve(Context::Background(), host, "80");
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().Text().rfind("lookup ", 0), 0u) << res.error().Text();
  }
}

// Runs the HungResolver tests below in a child of this binary whose every
// lookup hangs for an hour. A child that does not finish fails by its limit.
TEST(Resolve, AbandonsAHungLookup) {
  if (std::getenv("PEMBLET_RESOLVER_CHILD") != nullptr) GTEST_SKIP() << "the child";
  testkit::Env env = testkit::BaseEnv();
  testkit::UseResolverStub(env, "*=hang");
  env["PEMBLET_RESOLVER_CHILD"] = "1";
  const testkit::RunResult r =
      // The program's own path rather than /proc/self/exe, which an emulator
      // running this test names as itself.
      testkit::Run({std::filesystem::read_symlink("/proc/self/exe").string(),
                    "--gtest_filter=HungResolver.*"}, env, "", 60s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

TEST(HungResolver, ContextEndsTheWait) {
  if (std::getenv("PEMBLET_RESOLVER_CHILD") == nullptr) GTEST_SKIP() << "runs in a child";
  const size_t start = LookupsInFlight();

  // A deadline.
  {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 50 * kMillisecond);
    auto res = Resolve(ctx, "slow.test", "80");
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(res.error().Is(DeadlineExceeded()));
  }
  EXPECT_EQ(LookupsInFlight(), start + 1);  // abandoned, still running

  // A cancel from another thread, for a second caller of the same lookup:
  // it joins the running one rather than starting another.
  {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::thread canceller([&c = cancel] { c(); });
    auto res = Resolve(ctx, "slow.test", "80");
    canceller.join();
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(res.error().Is(Canceled()));
  }
  EXPECT_EQ(LookupsInFlight(), start + 1);

  // Hung lookups of different names are capped.
  Error last;
  for (int i = 0; i < 100 && !last; ++i) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), kMillisecond);
    std::string name = "n";
    name += std::to_string(i);
    name += ".test";
    auto res = Resolve(ctx, name, "80");
    if (!res.ok() && !IsContextError(res.error())) last = res.error();
  }
  // A name whose millisecond ran out before its lookup began took no slot,
  // so the refused name is n63 or a later one.
  const std::string refused = last.Text();
  EXPECT_EQ(refused.rfind("lookup n", 0), 0u) << refused;
  EXPECT_NE(refused.find(".test: too many lookups in progress"), std::string::npos) << refused;
  EXPECT_GE(std::atoi(refused.c_str() + std::strlen("lookup n")), 63) << refused;
  EXPECT_EQ(LookupsInFlight(), 64u);
}

TEST(Address, ParseAndPrint) {
  struct Case {
    std::string text;
    std::optional<std::string> ip;  // nothing: refused
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.255.0.9", "127.255.0.9", true},
      {"128.0.0.1", "128.0.0.1", false},
      {"::1", "::1", true},
      {"::ffff:127.0.0.2", "::ffff:127.0.0.2", true},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1", false},
      {"2001:db8::1", "2001:db8::1", false},
      {"127.1", std::nullopt, false},
      {"localhost", std::nullopt, false},
      {"[::1]", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Address> a = ParseIP(c.text);
    ASSERT_EQ(a.has_value(), c.ip.has_value());
    if (!a) continue;
    EXPECT_EQ(a->IP(), *c.ip);
    EXPECT_EQ(a->IsLoopback(), c.loopback);
  }
}

TEST(Address, NumericIPv4Spellings) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"127.1", "127.0.0.1"},          {"2130706433", "127.0.0.1"},
      {"0x7f000001", "127.0.0.1"},     {"0177.0.0.1", "127.0.0.1"},
      {"127.0.0.1.", "127.0.0.1"},     {"10.0.0.1", "10.0.0.1"},
      {"127.0.0.1 x", std::nullopt},   {"api.example", std::nullopt},
      {"1e100", std::nullopt},         {"4294967296", std::nullopt},
      {"", std::nullopt},              {".", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    const std::optional<Address> a = ParseIPv4Numeric(text);
    ASSERT_EQ(a.has_value(), want.has_value());
    if (a) {
      EXPECT_EQ(a->IP(), *want);
    }
  }
}

}  // namespace
}  // namespace base
