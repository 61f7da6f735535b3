// The signed channel's texts: the signature file's reader and the key list
// must never crash, and what they accept is exactly the one strict form.
//
// The whole input is a signature file, a base64 text and a key list; what
// the reader accepts is also checked against one fixed key.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/signature.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Standard padded base64, written independently of the decoder.
std::string Encode(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t v = 0;
    for (size_t j = 0; j < 3; ++j) {
      v = (v << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    for (size_t j = 0; j < 4; ++j) {
      out.push_back(j <= n ? kDigits[(v >> (18 - 6 * j)) & 63] : '=');
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pemblet::update;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A decoded text is the one encoding of its bytes.
  if (auto bytes = decodeBase64(text)) Check(Encode(*bytes) == text);

  base::Result<Signature> sig = readSignatureFile(text);
  if (sig.ok()) {
    // One line of 88 digits, with at most one line feed after it.
    Check(size == 88 || (size == 89 && text.back() == '\n'));
    const std::string raw(sig->begin(), sig->end());
    Check(Encode(raw) == text.substr(0, 88));
    static const PublicKey kKey = {1, 2, 3};
    (void)signedByAny(text, *sig, {kKey});
  } else {
    Check(!sig.error().Text().empty());
  }

  base::Result<std::vector<PublicKey>> keys = parsePublicKeys(text);
  if (keys.ok()) {
    std::string joined;
    for (const PublicKey& k : *keys) {
      if (!joined.empty()) joined += ",";
      joined += Encode(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
    }
    Check(joined == text);
  }
  return 0;
}
