/*
 * Table-driven checks of FillIn and of ValidUtf8 against well-formed and malformed byte sequences.
 */
#include "testkit/text.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace testkit {
namespace {

TEST(FillInTest, ReplacesInEveryArgument) {
  // {p} occurs twice in one argument, so every occurrence must be replaced, not just the first.
  EXPECT_EQ(FillIn({"--url", "http://127.0.0.1:{p}/{p}", "x"}, "{p}", "9"),
            (std::vector<std::string>{"--url", "http://127.0.0.1:9/9", "x"}));
  EXPECT_TRUE(FillIn({}, "{p}", "9").empty());
}

TEST(ValidUtf8Test, RefusesEveryMalformedSequence) {
  // The U+FFFD row guards the size check in ValidUtf8: a decoded replacement rune counts as an
  // error only when it took one byte.
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},  // é, 中, an emoji
      {"\xEF\xBF\xBD", true},                              // U+FFFD itself
      {"\xFF", false},
      {"\x80", false},
      {"\xE4\xB8", false},          // cut short
      {"\xC0\x80", false},          // overlong
      {"\xED\xA0\x80", false},     // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
  };
  for (const auto& [text, want] : cases) {
    // PrintToString escapes the bytes, so a failure names its row.
    EXPECT_EQ(ValidUtf8(text), want) << testing::PrintToString(std::string(text));
  }
}

}  // namespace
}  // namespace testkit
