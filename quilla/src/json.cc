// JSONValue and its compact form.
#include "quilla/json.h"

#include <algorithm>

#include "base/json.h"
#include "base/json_writer.h"
#include "client_state.h"

namespace quilla {

JSONValue JSONValue::Array(std::vector<JSONValue> items) {
  JSONValue v;
  v.kind_ = Kind::kArray;
  v.items_ = std::move(items);
  return v;
}

// Members are added through Set, so they end up sorted by name and a repeated name keeps its last
// value; for example, {"b",1} followed by {"b",5} leaves b = 5.
JSONValue JSONValue::Object(std::initializer_list<std::pair<std::string, JSONValue>> members) {
  JSONValue v;
  v.kind_ = Kind::kObject;
  for (const auto& [name, value] : members) v.Set(name, value);
  return v;
}

// names_ is kept sorted, so the lookup is a binary search; the value sits in items_ at the same
// index as its name. A value that is not an object has no members and returns null.
const JSONValue* JSONValue::Find(std::string_view name) const {
  if (kind_ != Kind::kObject) return nullptr;
  const auto it = std::lower_bound(names_.begin(), names_.end(), name);
  if (it == names_.end() || *it != name) return nullptr;
  return &items_[static_cast<size_t>(it - names_.begin())];
}

// On any kind other than null or array, the item is dropped; *this is still returned so that calls
// can be chained.
JSONValue& JSONValue::Push(JSONValue item) {
  if (kind_ == Kind::kNull) kind_ = Kind::kArray;
  if (kind_ == Kind::kArray) items_.push_back(std::move(item));
  return *this;
}

JSONValue& JSONValue::Set(std::string name, JSONValue value) {
  if (kind_ == Kind::kNull) kind_ = Kind::kObject;
  if (kind_ != Kind::kObject) return *this;
  // std::string compares characters as unsigned bytes: byte order.
  const auto it = std::lower_bound(names_.begin(), names_.end(), name);
  const auto at = it - names_.begin();
  // An existing name is overwritten in place. A new name and its value are inserted at the same
  // index in both vectors, which keeps names_ and items_ parallel.
  if (it != names_.end() && *it == name) {
    items_[static_cast<size_t>(at)] = std::move(value);
  } else {
    names_.insert(it, std::move(name));
    items_.insert(items_.begin() + at, std::move(value));
  }
  return *this;
}

// Arrays and objects are compared the same way: an array's names_ is empty, so an empty array and
// an empty object differ only by kind, which is checked first.
bool operator==(const JSONValue& a, const JSONValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case JSONValue::Kind::kNull: return true;
    case JSONValue::Kind::kBool: return a.bool_ == b.bool_;
    case JSONValue::Kind::kNumber: return a.number_ == b.number_;
    case JSONValue::Kind::kString: return a.string_ == b.string_;
    case JSONValue::Kind::kArray:
    case JSONValue::Kind::kObject: return a.names_ == b.names_ && a.items_ == b.items_;
  }
  // Reached only for a kind outside the listed enumerators.
  return false;
}

// Writes compact JSON with no spaces; numbers and strings are written by base::json, whose number
// writer refuses NaN and infinity. depth is the number of levels already open around v, so it can
// start above zero when v sits inside a larger document.
base::Error AppendJSON(std::string& out, const JSONValue& v, size_t depth) {
  switch (v.kind()) {
    case JSONValue::Kind::kNull:
      out.append("null");
      return {};
    case JSONValue::Kind::kBool:
      out.append(v.AsBool() ? "true" : "false");
      return {};
    case JSONValue::Kind::kNumber:
      return base::json::AppendNumber(out, v.AsNumber());
    case JSONValue::Kind::kString:
      base::json::AppendString(out, v.AsString());
      return {};
    case JSONValue::Kind::kArray:
    case JSONValue::Kind::kObject:
      break;
  }
  // The recursion is bounded, so that a value built by hand that nests
  // deeper is refused rather than run off the end of a small stack.
  if (depth >= base::json::kMaxDepth) {
    return base::Error::New("json: exceeded max nesting depth of " +
                            std::to_string(base::json::kMaxDepth));
  }
  // An object writes each name and a colon before the value at the same index.
  const bool object = v.kind() == JSONValue::Kind::kObject;
  out.push_back(object ? '{' : '[');
  for (size_t i = 0; i < v.Items().size(); ++i) {
    if (i > 0) out.push_back(',');
    if (object) {
      base::json::AppendString(out, v.Names()[i]);
      out.push_back(':');
    }
    // The first error is returned at once, and out keeps whatever was written up to that point.
    if (base::Error err = AppendJSON(out, v.Items()[i], depth + 1)) return err;
  }
  out.push_back(object ? '}' : ']');
  return {};
}

}  // namespace quilla
