#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "json_testing.h"
#include "port/port.h"

namespace base::json {
namespace {

TEST(KindName, NamesEachKind) {
  EXPECT_EQ(KindName(ParseOrDie("{}")), "object");
  EXPECT_EQ(KindName(ParseOrDie("[]")), "array");
  EXPECT_EQ(KindName(ParseOrDie("\"\"")), "string");
  EXPECT_EQ(KindName(ParseOrDie("1")), "number");
  EXPECT_EQ(KindName(ParseOrDie("18446744073709551615")), "number");
  EXPECT_EQ(KindName(ParseOrDie("1.5")), "number");
  EXPECT_EQ(KindName(ParseOrDie("false")), "bool");
  EXPECT_EQ(KindName(ParseOrDie("null")), "null");
}

TEST(FindMember, PrefersExactNameThenIgnoresAsciiCase) {
  const Value obj = ParseOrDie(
      "{\"data\":1,\"DATA\":2,\"Message_ID\":3,\"MESSAGE_ID\":4,\"duplicate\":5,\"\303\204x\":6}");
  const struct {
    std::string_view name;
    int want;  // 0: not found
  } cases[] = {
      {"data", 1},
      {"DATA", 2},
      {"Data", 1},  // the last of the case-insensitive matches in byte order
      {"message_id", 3},
      {"MESSAGE_ID", 4},
      {"Duplicate", 5},
      {"\303\204x", 6},
      {"\303\204X", 6},
      {"\303\244x", 0},  // only ASCII letters fold
      {"dat", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    const Value* m = FindMember(obj, c.name);
    if (c.want == 0) {
      EXPECT_EQ(m, nullptr) << c.name;
    } else {
      ASSERT_NE(m, nullptr) << c.name;
      EXPECT_EQ(m->get<int>(), c.want) << c.name;
    }
  }
  EXPECT_EQ(FindMember(ParseOrDie("[{\"a\":1}]"), "a"), nullptr);
  EXPECT_EQ(FindMember(ParseOrDie("null"), "a"), nullptr);
}

// Runs fn on a thread of its own with a stack of `bytes` (scaled under the
// sanitizers), as a worker of a long-running program may have; a fault in fn
// shows as a crash.
void RunOnStack(size_t bytes, const std::function<void()>& fn) {
  port::Thread thread;
  ASSERT_EQ(thread.Start(fn, {.stack_size = bytes * port::kStackScale}), 0);
  thread.Join();
}

// Arrays and objects alternating, `depth` levels: [{"a":[{"a":...1...}]}].
std::string Nested(size_t depth) {
  std::string open, close;
  for (size_t i = 0; i < depth; ++i) {
    open += i % 2 == 0 ? "[" : "{\"a\":";
    close += i % 2 == 0 ? ']' : '}';
  }
  return open + "1" + std::string(close.rbegin(), close.rend());
}

TEST(Depth, ReaderAndWriterKeepToOneLimitOnASmallStack) {
  RunOnStack(256 * 1024, [] {
    // At the limit: read, copied, compared and written back unchanged.
    const std::string limit = Nested(kMaxDepth);
    Result<Value> v = Parse(limit);
    ASSERT_TRUE(v.ok()) << v.error().Text();
    const Value copy = *v;
    EXPECT_TRUE(copy == *v);
    EXPECT_EQ(EncodeOrDie(copy), limit);

    // One level deeper: refused by the reader, as text and as a value.
    const std::string deeper = Nested(kMaxDepth + 1);
    Result<Value> r = Parse(deeper);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "exceeded max nesting depth of " + std::to_string(kMaxDepth));
    EXPECT_NE(r.error().Find<SyntaxError>(), nullptr);
    Value built = 1;
    for (size_t i = 0; i <= kMaxDepth; ++i) {
      Value outer = Value::array();
      outer.push_back(std::move(built));
      built = std::move(outer);
    }
    Result<std::string> enc = Encode(built);
    ASSERT_FALSE(enc.ok());
    EXPECT_EQ(enc.error().Text(), "json: exceeded max nesting depth of " + std::to_string(kMaxDepth));
    std::string out = "kept";
    EXPECT_TRUE(AppendValue(out, built));
    EXPECT_EQ(out, "kept");
    // The levels that enclose a value where it is written count too.
    const Value two = ParseOrDie("[[1]]");
    EXPECT_FALSE(AppendValue(out, two, kMaxDepth - 2));
    EXPECT_EQ(out, "kept[[1]]");
    EXPECT_TRUE(AppendValue(out, two, kMaxDepth - 1));
    EXPECT_EQ(out, "kept[[1]]");

    // Far deeper input fails the same way without exhausting the stack.
    std::string very;
    for (int i = 0; i < 200000; ++i) very += "{\"a\":[";
    EXPECT_FALSE(Parse(very).ok());
  });
}

}  // namespace
}  // namespace base::json
