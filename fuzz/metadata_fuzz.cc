// The send command's metadata option: decoding never crashes, and decoded
// metadata re-encodes to JSON that decodes to the same object.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json_writer.h"
#include "send/send.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto md = pemblet::parseMetadata(text);
  if (!md.ok() || !*md) return 0;
  base::json::Value obj = base::json::Value::object();
  for (const auto& [k, v] : **md) obj[k] = v;
  base::Result<std::string> encoded = base::json::Encode(obj);
  if (!encoded.ok()) return 0;  // e.g. numbers outside what JSON can hold
  auto again = pemblet::parseMetadata(*encoded);
  if (!again.ok() || !*again) std::abort();
  base::Result<std::string> reencoded = base::json::Encode(obj);
  base::json::Value obj2 = base::json::Value::object();
  for (const auto& [k, v] : **again) obj2[k] = v;
  if (base::json::Encode(obj2).value() != *reencoded) std::abort();
  return 0;
}
