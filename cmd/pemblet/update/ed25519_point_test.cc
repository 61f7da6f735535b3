#include "update/ed25519_point.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "update/testing/signing.h"

namespace pemblet::update {
namespace {

PointEncoding fromHex(const std::string& hex) {
  PointEncoding out{};
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<unsigned char>(base::HexDigitValue(hex[2 * i]) * 16 +
                                        base::HexDigitValue(hex[2 * i + 1]));
  }
  return out;
}

// The eight points of small order, canonically encoded: the identity, the
// point of order 2, two of order 4 and four of order 8.
const char* const kSmallOrder[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
};

// The same points under encodings that lax decoders take: x = 0 with the
// sign bit set, and y + p in place of y = 0 and y = 1.
const char* const kSmallOrderNonCanonical[] = {
    "0100000000000000000000000000000000000000000000000000000000000080",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
};

// The public key of the seed 01 01 ... 01 (testing::SigningKey(1)), and that
// key plus a point of order 8 and plus the point of order 2: points of
// order 8L and 2L.
const char kKeyOfSeed1[] = "8a88e3dd7409f195fd52db2d3cba5d72ca6709bf1d94121bf3748801b40f6f5c";
const char kKeyPlusOrder8[] = "3bcfb78c4ad06f9b8d7e8c50e37e33dd40042a7805f5df945fbf33620745bc68";
const char kKeyPlusOrder2[] = "63771c228bf60e6a02ad24d2c345a28d3598f640e26bede40c8b77fe4bf090a3";
// The base point.
const char kBase[] = "5866666666666666666666666666666666666666666666666666666666666666";
// y = 2 and y = 7: no x makes them curve points.
const char kNotOnCurve2[] = "0200000000000000000000000000000000000000000000000000000000000000";
const char kNotOnCurve7[] = "0700000000000000000000000000000000000000000000000000000000000000";

TEST(Ed25519Point, SmallOrderPointsInEveryEncodingAreRefused) {
  for (const char* hex : kSmallOrder) {
    SCOPED_TRACE(hex);
    EXPECT_FALSE(isPrimeOrderPoint(fromHex(hex)));
    EXPECT_FALSE(isLargeOrderPoint(fromHex(hex)));
  }
  for (const char* hex : kSmallOrderNonCanonical) {
    SCOPED_TRACE(hex);
    EXPECT_FALSE(isPrimeOrderPoint(fromHex(hex)));
    EXPECT_FALSE(isLargeOrderPoint(fromHex(hex)));
  }
}

TEST(Ed25519Point, PrimeOrderOnlyWithoutASmallOrderPart) {
  struct Case {
    const char* name;
    std::string hex;
    bool prime_order;
    bool large_order;
  };
  const Case cases[] = {
      {"base point", kBase, true, true},
      {"key of seed 1", kKeyOfSeed1, true, true},
      {"key + order 8", kKeyPlusOrder8, false, true},
      {"key + order 2", kKeyPlusOrder2, false, true},
      {"y = 2", kNotOnCurve2, false, false},
      {"y = 7", kNotOnCurve7, false, false},
      {"all ones", std::string(64, 'f'), false, false},  // y >= p
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isPrimeOrderPoint(fromHex(c.hex)), c.prime_order);
    EXPECT_EQ(isLargeOrderPoint(fromHex(c.hex)), c.large_order);
  }
  // The sign bit flipped gives the negated point, of the same order.
  PointEncoding negated = fromHex(kKeyOfSeed1);
  negated[31] ^= 0x80;
  EXPECT_TRUE(isPrimeOrderPoint(negated));
}

// Keys that OpenSSL makes are points of prime order; the vectors above are
// the same curve as OpenSSL's.
TEST(Ed25519Point, KeysMadeByOpenssl) {
  EXPECT_EQ(testing::SigningKey(1).Public(), fromHex(kKeyOfSeed1));
  for (int seed = 0; seed < 24; ++seed) {
    SCOPED_TRACE(seed);
    EXPECT_TRUE(isPrimeOrderPoint(testing::SigningKey(static_cast<unsigned char>(seed)).Public()));
  }
}

TEST(Ed25519Point, CanonicalScalarIsBelowTheGroupOrder) {
  const std::string order = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  ScalarEncoding below = fromHex(order);
  below[0] -= 1;
  ScalarEncoding above = fromHex(order);
  above[0] += 1;
  ScalarEncoding top_byte_only{};
  top_byte_only[31] = 0x10;  // 2^252, below L
  ScalarEncoding high{};
  high[31] = 0x11;
  EXPECT_TRUE(isCanonicalScalar(ScalarEncoding{}));
  EXPECT_TRUE(isCanonicalScalar(below));
  EXPECT_TRUE(isCanonicalScalar(top_byte_only));
  EXPECT_FALSE(isCanonicalScalar(fromHex(order)));
  EXPECT_FALSE(isCanonicalScalar(above));
  EXPECT_FALSE(isCanonicalScalar(high));
  EXPECT_FALSE(isCanonicalScalar(fromHex(std::string(64, 'f'))));
}

}  // namespace
}  // namespace pemblet::update
