// The send command's metadata option: decoding never crashes, and decoded
// metadata re-encodes to JSON that decodes to the same object.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json_writer.h"
#include "quilla/json.h"
#include "send/send.h"

namespace {

base::json::Value ToJson(const quilla::JSONValue& v) {
  switch (v.kind()) {
    case quilla::JSONValue::Kind::kNull:
      return nullptr;
    case quilla::JSONValue::Kind::kBool:
      return v.AsBool();
    case quilla::JSONValue::Kind::kNumber:
      return v.AsNumber();
    case quilla::JSONValue::Kind::kString:
      return v.AsString();
    case quilla::JSONValue::Kind::kArray: {
      base::json::Value out = base::json::Value::array();
      for (const auto& item : v.Items()) out.push_back(ToJson(item));
      return out;
    }
    case quilla::JSONValue::Kind::kObject: {
      base::json::Value out = base::json::Value::object();
      for (size_t i = 0; i < v.Names().size(); ++i) out[v.Names()[i]] = ToJson(v.Items()[i]);
      return out;
    }
  }
  std::abort();
}

base::json::Value ToJson(const quilla::Metadata& md) {
  base::json::Value obj = base::json::Value::object();
  for (const auto& [k, v] : md) obj[k] = ToJson(v);
  return obj;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto md = pemblet::parseMetadata(text);
  if (!md.ok() || !*md) return 0;
  base::Result<std::string> encoded = base::json::Encode(ToJson(**md));
  if (!encoded.ok()) return 0;  // e.g. numbers outside what JSON can hold
  auto again = pemblet::parseMetadata(*encoded);
  if (!again.ok() || !*again) std::abort();
  if (!(**again == **md)) std::abort();
  if (base::json::Encode(ToJson(**again)).value() != *encoded) std::abort();
  return 0;
}
