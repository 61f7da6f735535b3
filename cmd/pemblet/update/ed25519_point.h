// Checks on the parts of Ed25519 keys and signatures that a plain
// verification lets through: public keys and signature points of small
// order, and scalars above the group order.
//
// Points are the 32-byte encodings of the twisted Edwards curve
// -x^2 + y^2 = 1 + d x^2 y^2 over the field of p = 2^255 - 19: y in little-
// endian order, the low bit of x in the top bit. The prime order of the base
// point's group is L = 2^252 + 27742317777372353535851937790883648493; the
// whole group has 8L points, 8 of them of small order (dividing 8).
//
// The point checks are per system: OpenSSL's big numbers on POSIX systems
// (ed25519_point_posix.cc), libgcrypt's numbers and curve points on Windows
// (ed25519_point_windows.cc); both refuse the same encodings.
//
// The functions keep no state and are safe to call from any thread. Any
// failure of the arithmetic itself (memory) counts as a refusal.
#pragma once

#include <array>

namespace pemblet::update {

using PointEncoding = std::array<unsigned char, 32>;
using ScalarEncoding = std::array<unsigned char, 32>;

// L, little-endian.
inline constexpr ScalarEncoding kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Whether `encoding` is the canonical encoding (y < p; x = 0 only with the
// sign bit clear) of a point of prime order L: a point that decodes, is not
// the identity, and that L times itself gives the identity. Small-order
// points and points with a small-order part are refused.
bool isPrimeOrderPoint(const PointEncoding& encoding);

// Whether `encoding` decodes (canonically) to a point whose order does not
// divide 8: neither the identity nor any other small-order point.
bool isLargeOrderPoint(const PointEncoding& encoding);

// Whether the little-endian scalar is below L.
bool isCanonicalScalar(const ScalarEncoding& scalar);

}  // namespace pemblet::update
