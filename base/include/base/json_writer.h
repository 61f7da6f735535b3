// JSON writing: compact, members of generic objects sorted by name in byte
// order, strings escaped for safe embedding (<, >, & as \u003c, \u003e,
// \u0026; U+2028/U+2029 as \u2028/\u2029; bytes that are not valid UTF-8 as
// \ufffd), numbers in ECMAScript's shortest form (1e+21, 1e-7, 0.000001).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace base::json {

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

}  // namespace base::json
