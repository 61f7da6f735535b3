/*
 * Makes Ed25519 keys with OpenSSL from a one-byte seed and signs with them. SigningKey stores only
 * the seed and the public half, which it derives at construction; the private key is rebuilt for
 * each signature and freed afterwards. Every OpenSSL failure aborts the process.
 */
#include "update/testing/signing.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

namespace pemblet::update::testing {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// All 32 raw bytes equal `seed`, so a given seed always yields the same key pair.
std::unique_ptr<EVP_PKEY, PkeyFree> privateKey(unsigned char seed) {
  unsigned char raw[32];
  for (unsigned char& b : raw) b = seed;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw, sizeof raw));
  if (!key) std::abort();
  return key;
}

}  // namespace

std::string encodeBase64(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters per started 3-byte group and then a NUL. A 64-byte
  // signature takes 4 × 22 = 88 characters in an 89-byte buffer, which is then cut back to 88.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

SigningKey::SigningKey(unsigned char seed) : seed_(seed) {
  // Aborts unless the derived public key fills public_ exactly.
  size_t len = public_.size();
  if (EVP_PKEY_get_raw_public_key(privateKey(seed).get(), public_.data(), &len) != 1 ||
      len != public_.size()) {
    std::abort();
  }
}

std::string SigningKey::PublicBase64() const {
  return encodeBase64(
      std::string_view(reinterpret_cast<const char*>(public_.data()), public_.size()));
}

std::string SigningKey::Sign(std::string_view message) const {
  const auto key = privateKey(seed_);
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::string sig(64, '\0');
  size_t len = sig.size();
  // Ed25519 uses no separate digest, hence the null one and the one-shot EVP_DigestSign; any
  // length other than 64 aborts.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      len != sig.size()) {
    std::abort();
  }
  return sig;
}

std::string SigningKey::SignatureFile(std::string_view message) const {
  return encodeBase64(Sign(message)) + "\n";
}

}  // namespace pemblet::update::testing
