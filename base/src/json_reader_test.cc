/*
 * Checks the JSON reader through its public calls. Parse takes a whole text, while ParseFirst and
 * ParseFirstOrdered read one leading value and ignore what follows it. Most cases read text and
 * write it back through ParseOrDie and EncodeOrDie, so an expected string shows both what the
 * reader kept and how the writer lays it out, including sorted names and numbers as doubles. Error
 * cases compare the message text and, when the error carries a SyntaxError, its byte offset; a
 * number beyond double range fails with no SyntaxError attached.
 */
#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "json_testing.h"

namespace base::json {
namespace {

// Expected texts are the writer's output, so names come back sorted and numbers in its layout. A
// repeated name keeps only its last value, and a repeated object is replaced whole rather than
// merged: {"a":{"x":1},"a":{"y":2}} gives {"a":{"y":2}}. Bad surrogate escapes and invalid UTF-8
// bytes are not errors; each bad unit is replaced. 1e-400 underflows to zero, and both zeros are
// written as 0.
TEST(Parse, ReadsValues) {
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {" \t\r\n{\"a\" : [ 1 , true , false , null , \"s\" ] } \n", "{\"a\":[1,true,false,null,\"s\"]}"},
      {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
      {"{\"a\":{\"x\":1},\"a\":{\"y\":2}}", "{\"a\":{\"y\":2}}"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\\u00e9\\u4e2d\"", "\"\\\"\\\\/\\b\\f\\n\\r\\tA\303\251中\""},
      {"\"\\ud83d\\ude00\"", "\"😀\""},
      {"\"\\ud800\\u0041\"", "\"\357\277\275A\""},  // lone high surrogate
      {"\"\\udc00\\ud800\"", "\"\357\277\275\357\277\275\""},
      {"\"\\ud800\"", "\"\357\277\275\""},
      {"\"a\377b\344\270\"", "\"a\357\277\275b\357\277\275\357\277\275\""},  // invalid bytes
      {"[\"\355\240\200\"]", "[\"\357\277\275\357\277\275\357\277\275\"]"},
      {"\"\\u003c\\u2028\"", "\"\\u003c\\u2028\""},
      {"\"\177\"", "\"\177\""},
      {"[0,-0,1E2,1e+2,1.5e-7,-12.5,0.000001,1e-400,-1e-400]", "[0,0,100,100,1.5e-7,-12.5,0.000001,0,0]"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[[],{},[[]]]", "[[],{},[[]]]"},
      {"{\"\":\"\"}", "{\"\":\"\"}"},
      {"0", "0"},
      {"-0.0", "0"},
      {"true", "true"},
      {"null", "null"},
  };
  // ParseOrDie and EncodeOrDie record a test failure and return an empty result instead of
  // stopping, so every case runs even after one fails.
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeOrDie(ParseOrDie(c.in)), c.want) << "input " << c.in;
  }
}

// A number with no fraction or exponent is an integer while it fits int64, unsigned from just
// above int64's maximum up to uint64's maximum, and a double beyond either end; any fraction or
// exponent makes a double, even 5.0 and 5e0.
TEST(Parse, KeepsIntegersApartFromOtherNumbers) {
  EXPECT_TRUE(ParseOrDie("5").is_number_integer());
  EXPECT_EQ(ParseOrDie("-9223372036854775808").get<int64_t>(), std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(ParseOrDie("9223372036854775808").is_number_unsigned());
  EXPECT_EQ(ParseOrDie("18446744073709551615").get<uint64_t>(), std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(ParseOrDie("18446744073709551616").is_number_float());
  EXPECT_TRUE(ParseOrDie("-9223372036854775809").is_number_float());
  EXPECT_TRUE(ParseOrDie("5.0").is_number_float());
  EXPECT_TRUE(ParseOrDie("5e0").is_number_float());
  EXPECT_EQ(ParseOrDie("1.7976931348623157e308").get<double>(), std::numeric_limits<double>::max());
  EXPECT_EQ(ParseOrDie("4.9e-324").get<double>(), std::numeric_limits<double>::denorm_min());
  // Underflow is not an error and keeps the sign: -1e-999 reads as negative zero, whereas overflow
  // such as 1e400 is refused.
  EXPECT_TRUE(std::signbit(ParseOrDie("-1e-999").get<double>()));
}

// The offset counts bytes up to the offending character, or is the input's length when the text
// ends early: " \n " gives 3. "01" fails at offset 1 because 0 is already a complete value, and
// "fals" runs out before any wrong letter, so it reports the end of input.
TEST(Parse, ReportsSyntaxErrorsWithOffset) {
  const struct {
    std::string_view in;
    std::string_view text;
    size_t offset;
  } cases[] = {
      {"", "unexpected end of JSON input", 0},
      {" \n ", "unexpected end of JSON input", 3},
      {"[", "unexpected end of JSON input", 1},
      {"{\"a\"", "unexpected end of JSON input", 4},
      {"\"abc", "unexpected end of JSON input", 4},
      {"1.", "unexpected end of JSON input", 2},
      {"-", "unexpected end of JSON input", 1},
      {"tru", "unexpected end of JSON input", 3},
      {"x", "invalid character 'x' looking for beginning of value", 0},
      {"{}x", "invalid character 'x' after top-level value", 2},
      {"[1]]", "invalid character ']' after top-level value", 3},
      {"{} {}", "invalid character '{' after top-level value", 3},
      {"01", "invalid character '1' after top-level value", 1},
      {"[1,]", "invalid character ']' looking for beginning of value", 3},
      {"{,}", "invalid character ',' looking for beginning of object key string", 1},
      {"{1:2}", "invalid character '1' looking for beginning of object key string", 1},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string", 7},
      {"{\"a\" 1}", "invalid character '1' after object key", 5},
      {"{\"a\"}", "invalid character '}' after object key", 4},
      {"{\"a\":}", "invalid character '}' looking for beginning of value", 5},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair", 7},
      {"[1 2]", "invalid character '2' after array element", 3},
      {"\"a\nb\"", "invalid character '\\n' in string literal", 2},
      {"\"\\x\"", "invalid character 'x' in string escape code", 2},
      {"\"\\u12x4\"", "invalid character 'x' in \\u hexadecimal character escape", 5},
      {"nulx", "invalid character 'x' in literal null (expecting 'l')", 3},
      {"fals", "unexpected end of JSON input", 4},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')", 2},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal", 2},
      {"1e+", "unexpected end of JSON input", 3},
      {"1ex", "invalid character 'x' in exponent of numeric literal", 2},
      {"-x", "invalid character 'x' in numeric literal", 1},
      {".5", "invalid character '.' looking for beginning of value", 0},
      {"+1", "invalid character '+' looking for beginning of value", 0},
      {"'a'", "invalid character '\\'' looking for beginning of value", 0},
      {"NaN", "invalid character 'N' looking for beginning of value", 0},
      {"\377", "invalid character '\\xff' looking for beginning of value", 0},
      {"\303\251", "invalid character '\303\251' looking for beginning of value", 0},
      // A byte-order mark is not skipped.
      {"\357\273\277{}", "invalid character '\\ufeff' looking for beginning of value", 0},
      // A syntax error is reported even after a number that is out of range.
      {"[1e400, x]", "invalid character 'x' looking for beginning of value", 8},
  };
  // ASSERT_FALSE ends the test if a case parses, so the lines below read the error only when there
  // is one.
  for (const auto& c : cases) {
    Result<Value> r = Parse(c.in);
    ASSERT_FALSE(r.ok()) << "input " << c.in;
    EXPECT_EQ(r.error().Text(), c.text) << "input " << c.in;
    const auto* syntax = r.error().Find<SyntaxError>();
    ASSERT_NE(syntax, nullptr) << "input " << c.in;
    EXPECT_EQ(syntax->Offset(), c.offset) << "input " << c.in;
  }
}

// A number beyond the double range is refused wherever it sits, with an error that is not a
// SyntaxError and whose text quotes the number as written.
TEST(Parse, RefusesNumbersBeyondDoubleRange) {
  // A 1 followed by 309 zeros, above the largest double and written with no exponent.
  const std::string huge = std::string(1, '1').append(309, '0');  // 1e309
  for (const std::string& in : {std::string("1e400"), std::string("-1e400"),
                                std::string("[1,{\"a\":1.8e308}]"), huge}) {
    Result<Value> r = Parse(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error().Find<SyntaxError>(), nullptr);
    EXPECT_NE(r.error().Text().find(" is out of range"), std::string::npos) << r.error().Text();
  }
  EXPECT_EQ(Parse("1e400").error().Text(), "number 1e400 is out of range");
}

// ParseFirst stops after the first complete value and ignores what follows, even text that is not
// JSON: "[1,2]]" gives [1,2] and "123abc" gives 123.
TEST(ParseFirst, ReadsOneValueAndIgnoresTheRest) {
  const struct {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"{\"a\":1} {\"b\":2}", "{\"a\":1}"},
      {"  {\"a\":1}garbage", "{\"a\":1}"},
      {"[1,2]]", "[1,2]"},
      {"123abc", "123"},
      {"\"s\"\"t\"", "\"s\""},
      {"true false", "true"},
  };
  for (const auto& c : cases) {
    Result<Value> r = ParseFirst(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Text();
    EXPECT_EQ(EncodeOrDie(*r), c.want);
  }
  // Empty, blank or unfinished input still fails, and a byte-order mark is refused here too.
  EXPECT_EQ(ParseFirst("").error().Text(), "unexpected end of JSON input");
  EXPECT_EQ(ParseFirst("  \n").error().Text(), "unexpected end of JSON input");
  EXPECT_EQ(ParseFirst("{\"a\":1").error().Text(), "unexpected end of JSON input");
  EXPECT_EQ(ParseFirst("\357\273\277{}").error().Text(),
            "invalid character '\\ufeff' looking for beginning of value");
  // A range error inside the first value is reported even though the trailing x is ignored.
  EXPECT_EQ(ParseFirst("[1e400] x").error().Text(), "number 1e400 is out of range");
}

// The ordered form keeps names in text order at every level, unlike the sorted Value. A repeated
// name takes the later value and moves to where it last appears, so "b" ends up after "c", holding
// 4.
TEST(ParseFirstOrdered, KeepsTextOrderAndMovesARepeatedNameToItsLaterPlace) {
  Result<OrderedValue> r = ParseFirstOrdered(R"({"b":1,"a":{"z":1,"y":2},"c":3,"b":4} [1])");
  ASSERT_TRUE(r) << r.error().Text();
  std::string keys;
  // Each member is written as name=value; using the nested value's dump, which keeps z before y.
  for (const auto& [k, v] : r->items()) keys += k + "=" + v.dump() + ";";
  EXPECT_EQ(keys, R"(a={"z":1,"y":2};c=3;b=4;)");
  EXPECT_EQ(ParseFirstOrdered("\xEF\xBB\xBF{}").error().Text(),
            "invalid character '\\ufeff' looking for beginning of value");
}

// NumberTexts maps JSON Pointer paths to each number's text as written; array indexes are path
// steps, and in names ~ becomes ~0 and / becomes ~1. The first "a" is dropped with its value when
// the later "a" replaces it, the string "1" is no number, and the trailing 7 is never read.
TEST(ParseFirstOrdered, KeepsTheNumbersAsWritten) {
  NumberTexts numbers;
  Result<OrderedValue> r = ParseFirstOrdered(
      R"({"a":-9223372036854775809,"l":[1.50,{"x/y~":1e2}],"a":-0,"s":"1"} 7)", &numbers);
  ASSERT_TRUE(r) << r.error().Text();
  const NumberTexts want = {{"/a", "-0"}, {"/l/0", "1.50"}, {"/l/1/x~1y~0", "1e2"}};
  EXPECT_EQ(numbers, want);
  NumberTexts top;
  // A top-level number has the empty pointer as its path; this one is one past uint64's maximum.
  ASSERT_TRUE(ParseFirstOrdered(" 18446744073709551616 ", &top));
  EXPECT_EQ(top, (NumberTexts{{"", "18446744073709551616"}}));
}

}  // namespace
}  // namespace base::json
