// JSONValue: a JSON value the caller builds for a message's metadata.
//
//   quilla::Metadata md = {
//       {"host", "web-1"},
//       {"count", 3},
//       {"mounts", quilla::JSONValue::Array({"/", "/var"})},
//       {"limits", quilla::JSONValue::Object({{"disk", 90.5}})},
//   };
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quilla {

// One JSON value: null, a boolean, a number, a text, an array or an object.
// Numbers are doubles (integers above 2^53 lose precision, as in any JSON
// reader that uses doubles); object members are kept sorted by name in byte
// order, a repeated name keeping the last value. A plain value: copies are
// independent, and one value may be read from several threads at once but
// not changed while another thread reads it.
class JSONValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  JSONValue() = default;  // null
  JSONValue(std::nullptr_t) {}  // NOLINT: implicit by design, as below
  JSONValue(bool b) : kind_(Kind::kBool), bool_(b) {}  // NOLINT
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
  JSONValue(T number) : kind_(Kind::kNumber), number_(static_cast<double>(number)) {}  // NOLINT
  JSONValue(std::string text) : kind_(Kind::kString), string_(std::move(text)) {}  // NOLINT
  JSONValue(std::string_view text) : JSONValue(std::string(text)) {}  // NOLINT
  JSONValue(const char* text) : JSONValue(std::string(text)) {}  // NOLINT

  static JSONValue Array(std::vector<JSONValue> items = {});
  static JSONValue Object(std::initializer_list<std::pair<std::string, JSONValue>> members = {});

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  // The value of a boolean, number or text; false, 0 or empty for others.
  bool AsBool() const { return bool_; }
  double AsNumber() const { return number_; }
  const std::string& AsString() const { return string_; }

  // The elements of an array, or the member values of an object (in the
  // order of Names()); empty for other kinds.
  const std::vector<JSONValue>& Items() const { return items_; }
  // The member names of an object, sorted; empty for other kinds.
  const std::vector<std::string>& Names() const { return names_; }
  // The member of an object with exactly this name, or null.
  const JSONValue* Find(std::string_view name) const;

  // Appends to an array (a null value becomes an empty array first).
  JSONValue& Push(JSONValue item);
  // Sets an object member, replacing one of the same name (a null value
  // becomes an empty object first).
  JSONValue& Set(std::string name, JSONValue value);

  friend bool operator==(const JSONValue& a, const JSONValue& b);

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<std::string> names_;
  std::vector<JSONValue> items_;
};

// A message's structured metadata: member names to JSON values, written
// sorted by name. Empty means none.
using Metadata = std::map<std::string, JSONValue>;

}  // namespace quilla
