// JSON writing and reading.
//
// Writing is ours: compact, members of generic objects sorted by name in
// byte order, strings escaped for safe embedding (<, >, & as \u003c, \u003e,
// \u0026; U+2028/U+2029 as \u2028/\u2029; bytes that are not valid UTF-8 as
// \ufffd), numbers in ECMAScript's shortest form (1e+21, 1e-7, 0.000001).
// Reading is ours too and builds nlohmann-json values; it never throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace base::json {

using Value = nlohmann::json;  // objects keep members sorted by name
using OrderedValue = nlohmann::ordered_json;  // members in the order read

// How deeply arrays and objects may nest, in what is read and in what is
// written. Reading and writing keep to it, so that a hostile document
// cannot exhaust the stack of a thread that handles it: copying or
// comparing a Value recurses once per level. A document one level deeper
// is refused ("exceeded max nesting depth of 500").
constexpr size_t kMaxDepth = 500;

// Appends s as a JSON string literal, quotes included.
void AppendString(std::string& out, std::string_view s);
// Appends a finite number in ECMAScript's form; NaN and infinities are an
// error ("json: unsupported value: NaN").
Error AppendNumber(std::string& out, double v);
// Appends any value; every number is written as a double (so integers above
// 2^53 lose precision, as they would in any JSON reader that uses doubles).
// Object members are written sorted by name in byte order, at every depth.
// `depth` is the number of arrays and objects that enclose v where it is
// written: the limit counts the whole document. On error (a NaN or
// infinite number, a binary value, nesting deeper than kMaxDepth) out is
// left as it was.
Error AppendValue(std::string& out, const Value& v, size_t depth = 0);
// Convenience: the whole value as text.
Result<std::string> Encode(const Value& v);

// Builds an object with members in the order they are added.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out);
  ObjectWriter& Key(std::string_view name);
  ObjectWriter& String(std::string_view name, std::string_view value);
  ObjectWriter& Bool(std::string_view name, bool value);
  ObjectWriter& Int(std::string_view name, long long value);
  // Appends raw, already encoded JSON as the member's value.
  ObjectWriter& Raw(std::string_view name, std::string_view json);
  void Close();

 private:
  std::string& out_;
  bool first_ = true;
};

// The error of Parse and ParseFirst for text that is not JSON. Text() is
// the fault in words, such as "invalid character 'x' looking for beginning
// of value", "invalid character ']' after top-level value" or "unexpected
// end of JSON input"; Offset() is the byte offset in the input at which the
// fault was found (the input's length for a premature end).
class SyntaxError : public ErrorPayload {
 public:
  SyntaxError(std::string message, size_t offset) : message_(std::move(message)), offset_(offset) {}
  std::string Text() const override { return message_; }
  size_t Offset() const { return offset_; }

 private:
  std::string message_;
  size_t offset_;
};

// Parses exactly one JSON value, with optional white space (space, tab,
// line feed, carriage return) around it; anything else after it is an
// error. Never throws.
//   - Bytes that are not valid UTF-8 inside strings are read as U+FFFD,
//     one for each byte; elsewhere they are an invalid character.
//   - A UTF-8 byte-order mark is not skipped: it is an invalid character
//     like any other text before the value.
//   - A member name that occurs twice keeps its last value.
//   - A number without fraction and exponent that fits in 64 bits becomes
//     an integer (signed, or unsigned above the signed range); any other
//     number becomes a double. A number beyond the range of a double is an
//     error ("number 1e400 is out of range"); one too small for it reads as
//     zero.
//   - Nesting deeper than kMaxDepth arrays and objects is an error.
// Syntax errors carry a SyntaxError payload; an out-of-range number is
// reported only if the text is otherwise well formed.
Result<Value> Parse(std::string_view text);

// Parses the first JSON value of text, after optional white space, and
// ignores whatever follows it (a reader of one value from a stream). An
// empty or blank text is "unexpected end of JSON input".
Result<Value> ParseFirst(std::string_view text);
// The same, with object members in the order of the text: a member name
// that occurs again moves to its later place with its later value. For
// readers that match names themselves (without regard to case, say) and
// must let the later of two matching members win.
Result<OrderedValue> ParseFirstOrdered(std::string_view text);

// The JSON kind of a value as a word: "object", "array", "string",
// "number", "bool", "null".
std::string KindName(const Value& v);

// Finds an object member by name: the exact name if present, else the last
// member (in byte order of names) whose name matches without regard to
// ASCII case. Returns null if there is none or obj is not an object.
const Value* FindMember(const Value& obj, std::string_view name);

}  // namespace base::json
