// Service replies: the send and health decoders and the error decoder must
// never crash on any body.
#include <cstdint>
#include <string_view>

#include "client_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)quilla::decodeSendResponse(body);
  (void)quilla::decodeHealthResponse(body);
  base::http::Response reply;
  reply.status = 503;
  reply.body = std::string(body);
  reply.headers = {{"Retry-After", std::string(body.substr(0, 40))}, {"X-Request-ID", "r"}};
  const quilla::APIError e = quilla::decodeAPIError(reply);
  (void)e.Text();
  return 0;
}
