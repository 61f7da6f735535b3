// JSON writing and reading.
//
// Writing is ours: compact, members of generic objects sorted by name in
// byte order, strings escaped for safe embedding (<, >, & as \u003c, \u003e,
// \u0026; U+2028/U+2029 as \u2028/\u2029; bytes that are not valid UTF-8 as
// \ufffd), numbers in ECMAScript's shortest form (1e+21, 1e-7, 0.000001).
// Reading uses nlohmann-json behind Parse, which never throws.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace base::json {

using Value = nlohmann::json;  // objects keep members sorted by name

// Appends s as a JSON string literal, quotes included.
void AppendString(std::string& out, std::string_view s);
// Appends a finite number in ECMAScript's form; NaN and infinities are an
// error ("json: unsupported value: NaN").
Error AppendNumber(std::string& out, double v);
// Appends any value; every number is written as a double (so integers above
// 2^53 lose precision, as they would in any JSON reader that uses doubles).
Error AppendValue(std::string& out, const Value& v);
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

// Parses exactly one JSON value, with optional white space around it.
// Bytes that are not valid UTF-8 inside strings are read as U+FFFD. Error
// texts describe the fault and its byte offset, e.g.
// "invalid character 'x' looking for beginning of value" or
// "invalid character 'x' after top-level value".
Result<Value> Parse(std::string_view text);

// The JSON kind of a value as a word: "object", "array", "string",
// "number", "bool", "null".
std::string KindName(const Value& v);

// Finds an object member by name: the exact name if present, else the last
// member (in byte order of names) whose name matches without regard to
// ASCII case. Returns null if there is none or obj is not an object.
const Value* FindMember(const Value& obj, std::string_view name);

}  // namespace base::json
