#include "update/signature.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/text.h"
#include "testkit/process.h"
#include "testkit/temp_files.h"
#include "update/testing/installation.h"
#include "update/testing/signing.h"

namespace pemblet::update {
namespace {

using testing::encodeBase64;
using testing::SigningKey;

TEST(DecodeBase64, OnlyTheStrictPaddedForm) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"+/+/", "\xfb\xff\xbf"},
      {"TWF", std::nullopt},       // unpadded
      {"TQ", std::nullopt},
      {"TQ=", std::nullopt},
      {"TR==", std::nullopt},      // unused bits set: a second text for "M"
      {"TWF=", std::nullopt},
      {"T===", std::nullopt},
      {"====", std::nullopt},
      {"TQ==TQ==", std::nullopt},  // padding inside
      {"TW=u", std::nullopt},
      {"TW u", std::nullopt},
      {"TWFu\n", std::nullopt},
      {"TW-_", std::nullopt},      // the URL alphabet
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(base::Quote(text));
    EXPECT_EQ(decodeBase64(text), want);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t n = 0; n <= all.size(); n += 37) {
    EXPECT_EQ(decodeBase64(encodeBase64(all.substr(0, n))), all.substr(0, n));
  }
}

TEST(ReadSignatureFile, OneLineOfBase64For64Bytes) {
  const std::string sig(64, '\x5a');
  const std::string b64 = encodeBase64(sig);
  ASSERT_EQ(b64.size(), 88u);
  const std::string kLine = "不是一行 base64 文本";
  const std::pair<std::string, std::string> cases[] = {
      {b64, ""},
      {b64 + "\n", ""},
      {b64 + "\n\n", kLine},
      {b64 + "\r\n", kLine},
      {b64 + " ", kLine},
      {" " + b64, kLine},
      {b64 + "\n" + b64, kLine},
      {b64.substr(0, 86), kLine},
      {"", kLine},
      {"\n", kLine},
      {std::string(88, '*'), kLine},
      {encodeBase64(sig.substr(1)), "签名应为 64 字节，实际为 63 字节"},
      {encodeBase64(sig + "x") + "\n", "签名应为 64 字节，实际为 65 字节"},
      {encodeBase64(std::string(32, 'k')), "签名应为 64 字节，实际为 32 字节"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(base::Quote(text));
    base::Result<Signature> got = readSignatureFile(text);
    if (want.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(std::string(got->begin(), got->end()), sig);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), want);
    }
  }
}

TEST(ParsePublicKeys, CommaSeparatedBase64Keys) {
  const SigningKey a(1), b(2);
  const std::string ka = a.PublicBase64(), kb = b.PublicBase64();
  ASSERT_EQ(ka.size(), 44u);

  base::Result<std::vector<PublicKey>> got = parsePublicKeys("");
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
  got = parsePublicKeys(ka + "," + kb);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, (std::vector<PublicKey>{a.Public(), b.Public()}));

  const std::pair<std::string, std::string> bad[] = {
      {ka + ",", "公钥 2 无效："},
      {"," + ka, "公钥 1 无效："},
      {ka + ", " + kb, "公钥 2 无效： " + kb},
      {ka.substr(0, 43), "公钥 1 无效：" + ka.substr(0, 43)},
      {encodeBase64(std::string(31, 'k')), "公钥 1 无效：" + encodeBase64(std::string(31, 'k'))},
  };
  for (const auto& [text, want] : bad) {
    SCOPED_TRACE(text);
    got = parsePublicKeys(text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), want);
  }
}

// Every encoding of a small-order point (the all-zero key and the identity
// among them), a point with a small-order part and a y that is no curve
// point: refused, at any place in the list.
TEST(ParsePublicKeys, RefusesKeysThatAreNoPointOfPrimeOrder) {
  const std::string good = SigningKey(1).PublicBase64();
  std::vector<std::string> bad(std::begin(testing::kSmallOrderKeys),
                               std::end(testing::kSmallOrderKeys));
  bad.push_back("O8+3jErQb5uNfoxQ434z3UAEKngF9d+UX78zYgdFvGg=");  // key of seed 1 + order 8
  bad.push_back("AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");  // y = 2: no curve point
  for (const std::string& key : bad) {
    SCOPED_TRACE(key);
    const std::pair<std::string, int> lists[] = {{key, 1}, {good + "," + key, 2}};
    for (const auto& [list, n] : lists) {
      base::Result<std::vector<PublicKey>> got = parsePublicKeys(list);
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), "公钥 " + std::to_string(n) + " 无效：" + key +
                                        "（不是素数阶的 Ed25519 曲线点）");
    }
  }
}

Signature asSignature(const std::string& bytes) {
  Signature s{};
  std::copy(bytes.begin(), bytes.end(), s.begin());
  return s;
}

TEST(SignedByAny, EachTrustedKeyAndNothingElse) {
  const SigningKey old_key(1), new_key(2), stranger(3);
  const std::string list = "abc  pemblet-linux-amd64\n";
  const Signature by_new = asSignature(new_key.Sign(list));

  EXPECT_TRUE(signedByAny(list, by_new, {new_key.Public()}));
  // Rotation: the new key verifies at either place in the list.
  EXPECT_TRUE(signedByAny(list, by_new, {old_key.Public(), new_key.Public()}));
  EXPECT_TRUE(signedByAny(list, by_new, {new_key.Public(), old_key.Public()}));
  EXPECT_FALSE(signedByAny(list, by_new, {old_key.Public(), stranger.Public()}));
  EXPECT_FALSE(signedByAny(list, by_new, {}));
  // The exact bytes: a line end more or less is another message.
  EXPECT_FALSE(signedByAny(list.substr(0, list.size() - 1), by_new, {new_key.Public()}));
  EXPECT_FALSE(signedByAny(list + "\n", by_new, {new_key.Public()}));
  Signature flipped = by_new;
  flipped[10] ^= 1;
  EXPECT_FALSE(signedByAny(list, flipped, {new_key.Public()}));
  // A key that is no curve point, and all zeros, verify nothing.
  EXPECT_FALSE(signedByAny(list, by_new, {PublicKey{}}));
  EXPECT_FALSE(signedByAny(list, Signature{}, {new_key.Public()}));
}

std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(base::HexDigitValue(hex[i]) * 16 + base::HexDigitValue(hex[i + 1])));
  }
  return out;
}

// Signatures that satisfy the verification equation but are refused: an R
// of small order, an S at or above the group order, and the forgery that
// fits any message under a small-order key (R = identity, S = 0).
TEST(SignedByAny, RefusesSmallOrderPointsAndNonCanonicalScalars) {
  const SigningKey key(1);
  const std::string list = "abc  pemblet-linux-amd64\n";
  // Made with the private scalar a of seed 1: R = identity and S = k a mod L
  // (k the hash of R, the key and the message), which the equation takes.
  const std::string identity_r = fromHex(
      "0100000000000000000000000000000000000000000000000000000000000000"
      "e157dafe4ecd45a3f9970e8bfbd257e8c96210d404c712393b6a5addc8f0600d");
  // The deterministic signature, and the same with L added to S.
  const std::string good = fromHex(
      "6bf55149222960286c3ed82ebc1edacd2de72591730349849b869f9264256fae"
      "3e126f5f750c3ce7f87c6fdae6455db020ccc487c558ba6d6719306d01e1ad0a");
  const std::string s_plus_l = fromHex(
      "6bf55149222960286c3ed82ebc1edacd2de72591730349849b869f9264256fae"
      "2be664bc8f6f4e3fcf19677dc53f3cc520ccc487c558ba6d6719306d01e1ad1a");
  ASSERT_EQ(key.Sign(list), good);
  EXPECT_TRUE(signedByAny(list, asSignature(good), {key.Public()}));
  EXPECT_FALSE(signedByAny(list, asSignature(identity_r), {key.Public()}));
  EXPECT_FALSE(signedByAny(list, asSignature(s_plus_l), {key.Public()}));

  Signature forged{};
  forged[0] = 1;  // R = identity, S = 0
  PublicKey identity{};
  identity[0] = 1;
  for (const PublicKey& small : {identity, PublicKey{}}) {
    EXPECT_FALSE(signedByAny(list, forged, {small}));
    EXPECT_FALSE(signedByAny("any other list", forged, {small, key.Public()}));
  }
}

// The release tools sign with the openssl command: a key made there and a
// signature file written as base64 of its output verify here.
TEST(SignedByAny, SignatureMadeByTheOpensslCommand) {
  testkit::TempDir dir;
  const testkit::Env env = testkit::BaseEnv();
  const std::string key = dir.Join("release.pem"), list = dir.Join("sha256sums.txt");
  testing::Installation::Write(list, std::string(64, 'e') + "  pemblet-linux-amd64\n", 0644);
  ASSERT_EQ(testkit::Run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key}, env).status, 0);
  const testkit::RunResult pub = testkit::Run(
      {"sh", "-c", "openssl pkey -in \"$1\" -pubout -outform DER | tail -c 32 | base64", "sh", key},
      env);
  const testkit::RunResult sig = testkit::Run(
      {"sh", "-c", "openssl pkeyutl -sign -rawin -inkey \"$1\" -in \"$2\" | base64 -w0", "sh", key,
       list},
      env);
  ASSERT_EQ(pub.status, 0) << pub.err;
  ASSERT_EQ(sig.status, 0) << sig.err;

  base::Result<std::vector<PublicKey>> keys = parsePublicKeys(base::TrimSpace(pub.out));
  ASSERT_TRUE(keys.ok()) << keys.error().Text();
  base::Result<Signature> signature = readSignatureFile(sig.out + "\n");
  ASSERT_TRUE(signature.ok()) << signature.error().Text();
  const std::string text = testkit::ReadFile(list).value_or("");
  EXPECT_TRUE(signedByAny(text, *signature, *keys));
  EXPECT_FALSE(signedByAny(text + " ", *signature, *keys));
}

}  // namespace
}  // namespace pemblet::update
