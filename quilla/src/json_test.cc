/*
 * Tests JSONValue's constructors and accessors, and its sorted object members with
 * last-value-wins. It checks how Set and Push turn a null into an object or an array and leave
 * other kinds alone. It also tests AppendJSON's compact, escaped output, its errors for NaN and
 * infinity, and how its nesting limit counts the levels around the starting value.
 */
#include "quilla/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json.h"
#include "client_state.h"

namespace quilla {
namespace {

// Returns either the JSON or "error: " followed by the error text, so a single expected string
// covers both outcomes.
std::string Encode(const JSONValue& v, size_t depth = 0) {
  std::string out;
  if (base::Error err = AppendJSON(out, v, depth)) return "error: " + err.Text();
  return out;
}

TEST(JSONValue, KindsAndAccessors) {
  EXPECT_EQ(JSONValue().kind(), JSONValue::Kind::kNull);
  EXPECT_EQ(JSONValue(nullptr).kind(), JSONValue::Kind::kNull);
  EXPECT_EQ(JSONValue(true).kind(), JSONValue::Kind::kBool);
  EXPECT_EQ(JSONValue(3).AsNumber(), 3.0);
  EXPECT_EQ(JSONValue(int64_t{-7}).AsNumber(), -7.0);
  EXPECT_EQ(JSONValue(2.5f).AsNumber(), 2.5);
  // A text literal is a text, not a boolean.
  EXPECT_EQ(JSONValue("x").kind(), JSONValue::Kind::kString);
  EXPECT_EQ(JSONValue(std::string_view("y")).AsString(), "y");
  EXPECT_EQ(JSONValue::Array({1, "a"}).Items().size(), 2u);
}

TEST(JSONValue, ObjectMembersSortedByByteAndLastValueKept) {
  // In byte order, "B" comes before "a" and "b", and the lead byte 0xc3 of "\xc3\xa9" is above all
  // ASCII. The second "b" replaces 1 with 5.
  JSONValue obj = JSONValue::Object({{"b", 1}, {"a", 2}, {"\xc3\xa9", 3}, {"B", 4}, {"b", 5}});
  EXPECT_EQ(obj.Names(), (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
  ASSERT_NE(obj.Find("b"), nullptr);
  EXPECT_EQ(obj.Find("b")->AsNumber(), 5.0);
  EXPECT_EQ(obj.Find("c"), nullptr);
  obj.Set("a", "again");
  EXPECT_EQ(*obj.Find("a"), JSONValue("again"));
  EXPECT_EQ(obj.Items().size(), 4u);
  // Set and Push turn a null into an object or an array; other kinds stay.
  JSONValue fresh;
  fresh.Set("k", true);
  EXPECT_EQ(fresh, JSONValue::Object({{"k", true}}));
  JSONValue list;
  list.Push(1).Push(nullptr);
  EXPECT_EQ(list, JSONValue::Array({1, nullptr}));
  JSONValue text("t");
  // text is a string, so both Push and Set leave it unchanged.
  text.Push(1).Set("k", 1);
  EXPECT_EQ(text, JSONValue("t"));
  // Both are empty, but their kinds differ, so they are not equal.
  EXPECT_FALSE(JSONValue::Array() == JSONValue::Object());
}

TEST(AppendJSON, CompactSortedAndEscaped) {
  const struct {
    JSONValue value;
    std::string want;
  } cases[] = {
      {JSONValue(), "null"},
      {JSONValue(false), "false"},
      {JSONValue(1e21), "1e+21"},
      {JSONValue(1e-7), "1e-7"},
      {JSONValue(0.000001), "0.000001"},
      {JSONValue(int64_t{9007199254740993}), "9007199254740992"},
      {JSONValue("<a&b>\u2028\xff\n"), R"("\u003ca\u0026b\u003e\u2028\ufffd\n")"},
      {JSONValue::Array(), "[]"},
      {JSONValue::Object(), "{}"},
      {JSONValue::Object({{"z", JSONValue::Array({1, "x<", nullptr})}, {"a", JSONValue::Object({{"y", true}})}}),
       R"({"a":{"y":true},"z":[1,"x\u003c",null]})"},
      {JSONValue(std::nan("")), "error: json: unsupported value: NaN"},
      {JSONValue::Array({std::numeric_limits<double>::infinity()}), "error: json: unsupported value: +Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(c.value), c.want) << c.want;
}

TEST(AppendJSON, NestingLimitCountsTheEnclosingLevels) {
  const size_t limit = base::json::kMaxDepth;
  // An array nested n deep around a number.
  auto nested = [](size_t n) {
    JSONValue v(1);
    for (size_t i = 0; i < n; ++i) v = JSONValue::Array({v});
    return v;
  };
  const std::string tooDeep = "error: json: exceeded max nesting depth of " + std::to_string(limit);
  // nested(limit) opens arrays at depths 0 to limit-1, so it gives limit '[' characters, one digit
  // and limit ']' characters, which is 2*limit+1 bytes. One more array opens at depth limit and is
  // refused.
  EXPECT_EQ(Encode(nested(limit)).size(), 2 * limit + 1);
  EXPECT_EQ(Encode(nested(limit + 1)), tooDeep);
  // Starting at depth 2, limit-2 arrays fill depths 2 to limit-1, and one more array reaches the
  // limit.
  EXPECT_EQ(Encode(nested(limit - 2), 2).size(), 2 * (limit - 2) + 1);
  EXPECT_EQ(Encode(nested(limit - 1), 2), tooDeep);
}

}  // namespace
}  // namespace quilla
