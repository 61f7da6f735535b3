// Ed25519 signing for tests of the signed channel: key pairs made from a
// fixed seed, so that every run signs alike, and the signature file's text.
#pragma once

#include <string>
#include <string_view>

#include "update/signature.h"

namespace pemblet::update::testing {

// The base64 texts of every encoding of the eight points of small order:
// the canonical ones (the identity, orders 2, 4 and 8; the all-zero key is
// one of order 4), then those with x = 0 and the sign bit set, y = p and
// y = p + 1. No signature check may trust any of them.
inline constexpr const char* kSmallOrderKeys[] = {
    "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
    "7P///////////////////////////////////////38=",
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=",
    "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/AU=",
    "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/IU=",
    "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA3o=",
    "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA/o=",
    "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=",
    "7P////////////////////////////////////////8=",
    "7f///////////////////////////////////////38=",
    "7f////////////////////////////////////////8=",
    "7v///////////////////////////////////////38=",
    "7v////////////////////////////////////////8=",
};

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
