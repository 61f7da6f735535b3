#include "update/signature.h"

#include <algorithm>

#include "update/checksum_list.h"
#include "update/ed25519.h"
#include "update/ed25519_point.h"
#include "update/sha256.h"

namespace pemblet::update {

namespace {

// The value of a base64 digit, or -1.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The signature's two halves: the point R and the scalar S.
PointEncoding pointOf(const Signature& signature) {
  PointEncoding r{};
  std::copy(signature.begin(), signature.begin() + 32, r.begin());
  return r;
}
ScalarEncoding scalarOf(const Signature& signature) {
  ScalarEncoding s{};
  std::copy(signature.begin() + 32, signature.end(), s.begin());
  return s;
}

bool verifies(std::string_view message, const Signature& signature, const PublicKey& key) {
  // The libraries' verification takes a key of small order, and an R of
  // small order: with both, R = identity and S = 0 verify any message. Only
  // a key of prime order, an R of large order and an S below the group
  // order are let through to it.
  if (!isPrimeOrderPoint(key) || !isLargeOrderPoint(pointOf(signature)) ||
      !isCanonicalScalar(scalarOf(signature))) {
    return false;
  }
  return ed25519Verifies(key, message, signature);
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    const int v = base64Value(text[i]);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  // The last group: two digits give one byte, three give two; the bits
  // beyond them must be zero so that each text has one meaning.
  if (padding == 2) {
    if ((bits & 0xf) != 0) return std::nullopt;
    out.push_back(static_cast<char>(bits >> 4));
  } else if (padding == 1) {
    if ((bits & 0x3) != 0) return std::nullopt;
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}

base::Result<Signature> readSignatureFile(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const std::optional<std::string> bytes = decodeBase64(text);
  if (!bytes || text.empty()) return base::Error::New("不是一行 base64 文本");
  Signature signature{};
  if (bytes->size() != signature.size()) {
    return base::Error::New("签名应为 64 字节，实际为 " + std::to_string(bytes->size()) + " 字节");
  }
  std::copy(bytes->begin(), bytes->end(), signature.begin());
  return signature;
}

base::Result<std::vector<PublicKey>> parsePublicKeys(std::string_view list) {
  std::vector<PublicKey> keys;
  if (list.empty()) return keys;
  for (size_t n = 1;; ++n) {
    const size_t comma = list.find(',');
    const std::string_view entry = list.substr(0, comma);
    const std::optional<std::string> bytes = decodeBase64(entry);
    PublicKey key{};
    if (!bytes || bytes->size() != key.size()) {
      return base::Error::New("公钥 " + std::to_string(n) + " 无效：" + std::string(entry));
    }
    std::copy(bytes->begin(), bytes->end(), key.begin());
    if (!isPrimeOrderPoint(key)) {
      return base::Error::New("公钥 " + std::to_string(n) + " 无效：" + std::string(entry) +
                              "（不是素数阶的 Ed25519 曲线点）");
    }
    keys.push_back(key);
    if (comma == std::string_view::npos) return keys;
    list.remove_prefix(comma + 1);
  }
}

bool signedByAny(std::string_view message, const Signature& signature,
                 const std::vector<PublicKey>& keys) {
  for (const PublicKey& key : keys) {
    if (verifies(message, signature, key)) return true;
  }
  return false;
}

base::Error checkVersionFile(std::string_view sums, std::string_view version_text) {
  base::Result<std::string> want = checksumForBinary(sums, kVersionFileName);
  if (!want.ok()) return want.error();
  base::Result<std::string> digest = sha256Hex(version_text);
  if (!digest.ok()) return digest.error();
  const std::string& got = *digest;
  if (got != *want) return base::Error::New("期望 " + *want + "，实际 " + got);
  return {};
}

}  // namespace pemblet::update
