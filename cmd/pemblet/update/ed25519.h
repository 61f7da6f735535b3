// Ed25519 verification by the system's cryptography library: OpenSSL on
// POSIX systems (ed25519_posix.cc), libgcrypt on Windows
// (ed25519_windows.cc).
//
// ed25519Verifies checks the verification equation of RFC 8032 and no
// more: like the libraries, it takes a public key or an R of small order,
// so callers refuse those and an S at or above the group order first
// (ed25519_point.h; update/signature.h does). It keeps no state and is safe
// from any thread.
#pragma once

#include <array>
#include <string_view>

namespace pemblet::update {

using PublicKey = std::array<unsigned char, 32>;
using Signature = std::array<unsigned char, 64>;

// Whether `signature` (R, then S) satisfies the verification equation for
// `message` under `key`. A failure of the library counts as no.
bool ed25519Verifies(const PublicKey& key, std::string_view message, const Signature& signature);

}  // namespace pemblet::update
