// Ed25519 signing for tests of the signed channel: key pairs made from a
// fixed seed, so that every run signs alike, and the signature file's text.
#pragma once

#include <string>
#include <string_view>

#include "update/signature.h"

namespace pemblet::update::testing {

// Standard base64 with padding, as the release tools write it.
std::string encodeBase64(std::string_view bytes);

// One key pair. Immutable after construction; safe across threads.
class SigningKey {
 public:
  // The pair whose 32-byte private seed is `seed` repeated.
  explicit SigningKey(unsigned char seed);

  const PublicKey& Public() const { return public_; }
  // The public key as a build setting names it.
  std::string PublicBase64() const;
  // The 64-byte signature over `message`.
  std::string Sign(std::string_view message) const;
  // The signature file for `message`: its base64 and a line feed.
  std::string SignatureFile(std::string_view message) const;

 private:
  unsigned char seed_;
  PublicKey public_{};
};

}  // namespace pemblet::update::testing
