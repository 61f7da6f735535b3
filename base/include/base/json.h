// The JSON value type and what inspects it. Reading is in json_reader.h,
// writing in json_writer.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base::json {

using Value = nlohmann::json;  // objects keep members sorted by name
using OrderedValue = nlohmann::ordered_json;  // members in the order read

// How deeply arrays and objects may nest, in what is read and in what is
// written. Reading and writing keep to it, so that a hostile document
// cannot exhaust the stack of a thread that handles it: copying or
// comparing a Value recurses once per level. A document one level deeper
// is refused ("exceeded max nesting depth of 500").
constexpr size_t kMaxDepth = 500;

// The JSON kind of a value as a word: "object", "array", "string",
// "number", "bool", "null".
std::string KindName(const Value& v);

// Finds an object member by name: the exact name if present, else the last
// member (in byte order of names) whose name matches without regard to
// ASCII case. Returns null if there is none or obj is not an object.
const Value* FindMember(const Value& obj, std::string_view name);

}  // namespace base::json
