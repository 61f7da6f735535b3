/*
 * Tests envOr and apiKeyFromEnv against the real process environment, setting and unsetting
 * variables through testkit's SetEnv and UnsetEnv. A parameterized suite covers envOr with unset,
 * empty, blank, padded and ideographic-space values and with fallbacks that must come back
 * untouched. A table loop covers apiKeyFromEnv, and each test puts back the variable it changed so
 * that later tests see the environment they started with.
 */
#include "cli/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "testkit/environment.h"

namespace pemblet {
namespace {

// envOr reads the real environment; a variable of this test's own is used.
constexpr const char* kVar = "PEMBLET_ENVOR_TEST_VARIABLE";

struct EnvCase {
  std::string name;
  std::optional<std::string> value;  // nothing: unset
  std::string fallback;
  std::string want;
};

// gtest calls this to show a parameter, so a failing case is reported by its name rather than as
// raw bytes.
void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

class EnvOrTest : public testing::TestWithParam<EnvCase> {
 protected:
  // Runs after every parameter, so a value set by one case cannot leak into the next case or into
  // other tests.
  void TearDown() override { testkit::UnsetEnv(kVar); }
};

TEST_P(EnvOrTest, TrimsOrFallsBack) {
  const EnvCase& c = GetParam();
  if (c.value) {
    ASSERT_TRUE(testkit::SetEnv(kVar, *c.value));
  } else {
    ASSERT_TRUE(testkit::UnsetEnv(kVar));
  }
  EXPECT_EQ(envOr(kVar, c.fallback), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Environment, EnvOrTest,
    testing::Values(EnvCase{"Unset", std::nullopt, "https://fallback", "https://fallback"},
                    EnvCase{"Empty", "", "https://fallback", "https://fallback"},
                    EnvCase{"Blank", " \t\n\r ", "https://fallback", "https://fallback"},
                    EnvCase{"IdeographicSpaceOnly", "\u3000", "fb", "fb"},
                    EnvCase{"Padded", "  http://127.0.0.1:9/api \t", "fb", "http://127.0.0.1:9/api"},
                    EnvCase{"PaddedWithIdeographicSpace", "\u3000value\u3000", "fb", "value"},
                    EnvCase{"InnerSpacesKept", " a b ", "fb", "a b"},
                    EnvCase{"Plain", "x", "fb", "x"},
                    // The fallback is returned as given, not trimmed.
                    EnvCase{"FallbackUnchanged", "  ", "  fb\t", "  fb\t"},
                    EnvCase{"EmptyFallback", std::nullopt, "", ""}),
    [](const testing::TestParamInfo<EnvCase>& p) { return p.param.name; });

// apiKeyFromEnv reads PEMBLET_API_KEY itself; the test sets it and puts back
// what it found.
TEST(ApiKeyFromEnv, TrimmedKeyOrTheMissingKeyError) {
  // Copied into a std::string at once, because the pointer getenv returns may not survive a later
  // change to the same variable.
  const char* had = std::getenv("PEMBLET_API_KEY");
  const std::optional<std::string> saved = had ? std::optional<std::string>(had) : std::nullopt;
  const struct {
    std::optional<std::string> value;
    std::string want;  // empty: the error
  } cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {" \t\u3000\n", ""},
      {"key_123", "key_123"},
      {"\u3000 key 123\t\n", "key 123"},
  };
  for (const auto& c : cases) {
    if (c.value) {
      ASSERT_TRUE(testkit::SetEnv("PEMBLET_API_KEY", *c.value));
    } else {
      ASSERT_TRUE(testkit::UnsetEnv("PEMBLET_API_KEY"));
    }
    base::Result<std::string> key = apiKeyFromEnv();
    // An empty want marks a case that must fail, so no case in this table can expect an empty key.
    if (c.want.empty()) {
      ASSERT_FALSE(key.ok()) << c.value.value_or("(unset)");
      EXPECT_EQ(key.error().Text(), "缺少 PEMBLET_API_KEY 环境变量");
    } else {
      ASSERT_TRUE(key.ok()) << c.value.value_or("(unset)");
      EXPECT_EQ(*key, c.want);
    }
  }
  // Puts back the value found before the loop, or unsets the variable when there was none.
  if (saved) {
    testkit::SetEnv("PEMBLET_API_KEY", *saved);
  } else {
    testkit::UnsetEnv("PEMBLET_API_KEY");
  }
}

}  // namespace
}  // namespace pemblet
