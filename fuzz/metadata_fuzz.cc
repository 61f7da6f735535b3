// The send command's metadata option: decoding never crashes, and decoded
// metadata, encoded as a request carries it, decodes to the same values and
// encodes to the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client_state.h"
#include "send/send.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto md = pemblet::parseMetadata(text);
  if (!md.ok() || !*md) return 0;
  base::Result<std::string> encoded = quilla::EncodeMetadata(**md);
  if (!encoded.ok()) return 0;  // e.g. nesting deeper than a request may carry
  auto again = pemblet::parseMetadata(*encoded);
  if (!again.ok() || !*again) std::abort();
  if (!(**again == **md)) std::abort();
  if (quilla::EncodeMetadata(**again).value() != *encoded) std::abort();
  return 0;
}
