// Ed25519 on fixed vectors alone, so that every system's library is held to
// the same answers: RFC 8032's vectors, a signature made by OpenSSL, and
// the keys and signatures that the checks of ed25519_point.h refuse.
#include "update/ed25519.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "update/ed25519_point.h"
#include "update/signature.h"

namespace pemblet::update {
namespace {

template <size_t N>
std::array<unsigned char, N> fromHex(const std::string& hex) {
  std::array<unsigned char, N> out{};
  EXPECT_EQ(hex.size(), 2 * N) << hex;
  for (size_t i = 0; i < N && 2 * i + 1 < hex.size(); ++i) {
    out[i] = static_cast<unsigned char>(base::HexDigitValue(hex[2 * i]) * 16 +
                                        base::HexDigitValue(hex[2 * i + 1]));
  }
  return out;
}
PublicKey key(const std::string& hex) { return fromHex<32>(hex); }

// The standard base64 of a key, as a build setting names it.
std::string base64(const PublicKey& k) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < k.size(); i += 3) {
    const size_t n = std::min<size_t>(3, k.size() - i);
    uint32_t v = 0;
    for (size_t j = 0; j < 3; ++j) v = (v << 8) | (j < n ? k[i + j] : 0);
    for (size_t j = 0; j < 4; ++j) out.push_back(j <= n ? kDigits[(v >> (18 - 6 * j)) & 63] : '=');
  }
  return out;
}
Signature sig(const std::string& hex) { return fromHex<64>(hex); }

// The public key of the seed 01 01 ... 01, and a signature that OpenSSL
// made with it over kList.
const char kKeyOfSeed1[] = "8a88e3dd7409f195fd52db2d3cba5d72ca6709bf1d94121bf3748801b40f6f5c";
const char kList[] = "abc  pemblet-linux-amd64\n";
const char kRByOpenssl[] = "6bf55149222960286c3ed82ebc1edacd2de72591730349849b869f9264256fae";
const char kSByOpenssl[] = "3e126f5f750c3ce7f87c6fdae6455db020ccc487c558ba6d6719306d01e1ad0a";
// The same signature with L added to S: the verification equation holds.
const char kSPlusL[] = "2be664bc8f6f4e3fcf19677dc53f3cc520ccc487c558ba6d6719306d01e1ad1a";
// R = identity and S = k a mod L for the private scalar a of seed 1: the
// equation holds too.
const char kIdentityR[] = "0100000000000000000000000000000000000000000000000000000000000000";
const char kSForIdentityR[] = "e157dafe4ecd45a3f9970e8bfbd257e8c96210d404c712393b6a5addc8f0600d";
// L - 1, L and L + 1, little-endian.
const char kLMinus1[] = "ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
const char kL[] = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
const char kLPlus1[] = "eed3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

TEST(Ed25519Verifies, Rfc8032Vectors) {
  const PublicKey k1 = key("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const Signature s1 = sig(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
      "6bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(ed25519Verifies(k1, "", s1));
  EXPECT_FALSE(ed25519Verifies(k1, "x", s1));

  const PublicKey k2 = key("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const Signature s2 = sig(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d"
      "8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_TRUE(ed25519Verifies(k2, "\x72", s2));
  EXPECT_FALSE(ed25519Verifies(k2, "\x73", s2));
  EXPECT_FALSE(ed25519Verifies(k1, "\x72", s2));
}

TEST(Ed25519Verifies, SignatureMadeByOpenssl) {
  const Signature good = sig(std::string(kRByOpenssl) + kSByOpenssl);
  EXPECT_TRUE(ed25519Verifies(key(kKeyOfSeed1), kList, good));
  EXPECT_TRUE(signedByAny(kList, good, {key(kKeyOfSeed1)}));
  // The exact bytes: a line end more or less is another message.
  EXPECT_FALSE(signedByAny(std::string(kList) + "\n", good, {key(kKeyOfSeed1)}));
  for (size_t i : {0u, 31u, 32u, 63u}) {
    Signature flipped = good;
    flipped[i] ^= 1;
    EXPECT_FALSE(signedByAny(kList, flipped, {key(kKeyOfSeed1)})) << i;
  }
}

// The eight points of small order, canonically encoded (the identity, the
// point of order 2, two of order 4, the all-zero key among them, and four of
// order 8), then the same under lax encodings: x = 0 with the sign bit set,
// and y + p for y = 0 and y = 1.
const char* const kSmallOrder[] = {
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "0100000000000000000000000000000000000000000000000000000000000080",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
};

TEST(Ed25519Point, SmallOrderPointsInEveryEncoding) {
  for (const char* hex : kSmallOrder) {
    SCOPED_TRACE(hex);
    EXPECT_FALSE(isPrimeOrderPoint(key(hex)));
    EXPECT_FALSE(isLargeOrderPoint(key(hex)));
  }
}

TEST(Ed25519Point, OrderOfEachKindOfPoint) {
  struct Case {
    const char* name;
    std::string hex;
    bool prime_order;
    bool large_order;
  };
  const Case cases[] = {
      {"base point", "5866666666666666666666666666666666666666666666666666666666666666", true, true},
      {"key of seed 1", kKeyOfSeed1, true, true},
      {"key of seed 1, negated", "8a88e3dd7409f195fd52db2d3cba5d72ca6709bf1d94121bf3748801b40f6fdc",
       true, true},
      {"RFC 8032 key 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true,
       true},
      // Mixed order: the key of seed 1 plus a point of order 8, of order 2.
      {"key + order 8", "3bcfb78c4ad06f9b8d7e8c50e37e33dd40042a7805f5df945fbf33620745bc68", false,
       true},
      {"key + order 2", "63771c228bf60e6a02ad24d2c345a28d3598f640e26bede40c8b77fe4bf090a3", false,
       true},
      // y = 2 and y = 7: no x makes them curve points; all ones: y >= p.
      {"y = 2", "0200000000000000000000000000000000000000000000000000000000000000", false, false},
      {"y = 7", "0700000000000000000000000000000000000000000000000000000000000000", false, false},
      {"all ones", std::string(64, 'f'), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isPrimeOrderPoint(key(c.hex)), c.prime_order);
    EXPECT_EQ(isLargeOrderPoint(key(c.hex)), c.large_order);
  }
}

TEST(Ed25519Point, ScalarsAroundTheGroupOrder) {
  EXPECT_TRUE(isCanonicalScalar(ScalarEncoding{}));
  EXPECT_TRUE(isCanonicalScalar(key(kLMinus1)));
  EXPECT_FALSE(isCanonicalScalar(key(kL)));
  EXPECT_FALSE(isCanonicalScalar(key(kLPlus1)));
  EXPECT_FALSE(isCanonicalScalar(key(kSPlusL)));
  EXPECT_TRUE(isCanonicalScalar(key(kSByOpenssl)));
}

// Keys that parsePublicKeys refuses: every small-order encoding and a key
// with a small-order part.
TEST(SignedByAny, KeysThatAreNoPointOfPrimeOrderAreRefused) {
  std::vector<std::string> bad(std::begin(kSmallOrder), std::end(kSmallOrder));
  bad.push_back("3bcfb78c4ad06f9b8d7e8c50e37e33dd40042a7805f5df945fbf33620745bc68");
  ASSERT_EQ(base64(key(kSmallOrder[0])), "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  for (const std::string& hex : bad) {
    SCOPED_TRACE(hex);
    const PublicKey k = key(hex);
    const std::string text = base64(k);
    base::Result<std::vector<PublicKey>> got = parsePublicKeys(text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), "公钥 1 无效：" + text + "（不是素数阶的 Ed25519 曲线点）");
  }
  const PublicKey good = key(kKeyOfSeed1);
  base::Result<std::vector<PublicKey>> got =
      parsePublicKeys(base64(good));
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, std::vector<PublicKey>{good});
}

// Signatures that satisfy the verification equation but are refused: an R
// of small order, an S at or above the group order, and the forgery that
// fits any message under a small-order key (R = identity, S = 0).
TEST(SignedByAny, RefusesSmallOrderPointsAndScalarsFromTheGroupOrderUp) {
  const PublicKey k = key(kKeyOfSeed1);
  EXPECT_FALSE(signedByAny(kList, sig(std::string(kIdentityR) + kSForIdentityR), {k}));
  EXPECT_FALSE(signedByAny(kList, sig(std::string(kRByOpenssl) + kSPlusL), {k}));
  for (const char* s : {kLMinus1, kL, kLPlus1}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(signedByAny(kList, sig(std::string(kRByOpenssl) + s), {k}));
  }
  const Signature forged = sig(std::string(kIdentityR) + std::string(64, '0'));
  for (const char* hex : kSmallOrder) {
    SCOPED_TRACE(hex);
    EXPECT_FALSE(signedByAny(kList, forged, {key(hex)}));
    EXPECT_FALSE(signedByAny("any other list", forged, {key(hex), k}));
  }
}

}  // namespace
}  // namespace pemblet::update
