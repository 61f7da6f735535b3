#include "testkit/text.h"

#include <gtest/gtest.h>

namespace testkit {
namespace {

TEST(FillInTest, ReplacesInEveryArgument) {
  EXPECT_EQ(FillIn({"--url", "http://127.0.0.1:{p}/{p}", "x"}, "{p}", "9"),
            (std::vector<std::string>{"--url", "http://127.0.0.1:9/9", "x"}));
  EXPECT_TRUE(FillIn({}, "{p}", "9").empty());
}

}  // namespace
}  // namespace testkit
