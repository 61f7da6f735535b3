#include "testkit/text.h"

#include <gtest/gtest.h>

namespace testkit {
namespace {

TEST(ReplaceAllTest, Cases) {
  struct Case {
    std::string s, from, to, want;
  } cases[] = {
      {"", "{p}", "x", ""},
      {"{p}", "{p}", "8080", "8080"},
      {"a{p}b{p}c", "{p}", "-", "a-b-c"},
      {"{p}{p}", "{p}", "{p}{p}", "{p}{p}{p}{p}"},  // replacements are not rescanned
      {"aaa", "a", "", ""},
      {"no match", "{p}", "x", "no match"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAll(c.s, c.from, c.to), c.want) << c.s;
  }
}

TEST(FillInTest, ReplacesInEveryArgument) {
  EXPECT_EQ(FillIn({"--url", "http://127.0.0.1:{p}/{p}", "x"}, "{p}", "9"),
            (std::vector<std::string>{"--url", "http://127.0.0.1:9/9", "x"}));
  EXPECT_TRUE(FillIn({}, "{p}", "9").empty());
}

}  // namespace
}  // namespace testkit
