/*
 * Names the kind of a JSON value and finds an object member by name, trying an exact match before
 * an ASCII case-insensitive one.
 */
#include "base/json.h"

#include "base/text.h"

namespace base::json {

std::string KindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object: return "object";
    case Value::value_t::array: return "array";
    case Value::value_t::string: return "string";
    // All three numeric storage types report as "number".
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "number";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::null: return "null";
    case Value::value_t::binary: return "binary";
    case Value::value_t::discarded: break;
  }
  return "discarded";
}

const Value* FindMember(const Value& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  const auto& members = obj.get_ref<const Value::object_t&>();
  // An exact name match wins over any case-folded one.
  if (auto it = members.find(std::string(name)); it != members.end()) return &it->second;
  const Value* found = nullptr;
  for (const auto& [key, item] : members) {
    // No break: with several case-folded matches, the last in the map's iteration order is
    // returned.
    if (EqualFoldAscii(key, name)) found = &item;
  }
  return found;
}

}  // namespace base::json
