#include "update/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace pemblet::update {
namespace {

std::string digestOf(std::string_view data) {
  base::Result<std::string> got = sha256Hex(data);
  EXPECT_TRUE(got.ok()) << got.error().Text();
  return got.ok() ? *got : "";
}

// FIPS 180-2's examples and the empty text.
TEST(Sha256, KnownDigests) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [data, want] : cases) {
    SCOPED_TRACE(data.size());
    EXPECT_EQ(digestOf(data), want);
  }
}

// A download hands its bytes in pieces of any size, empty ones included:
// the digest is that of the whole.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string data;
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>(i * 7 + i / 251));
  const std::string whole = digestOf(data);
  ASSERT_EQ(whole.size(), 64u);
  for (size_t piece : {1u, 63u, 64u, 65u, 4096u, 65537u}) {
    SCOPED_TRACE(piece);
    Sha256 hash;
    hash.Update("");
    for (size_t at = 0; at < data.size(); at += piece) hash.Update(std::string_view(data).substr(at, piece));
    hash.Update("");
    base::Result<std::string> got = hash.Final();
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, whole);
  }
  EXPECT_NE(digestOf(data.substr(1)), whole);
}

// Lower-case hexadecimal, as the checksum list's digests are compared.
TEST(Sha256, LowerCaseHex) {
  const std::string got = digestOf("pemblet");
  ASSERT_EQ(got.size(), 64u);
  EXPECT_EQ(got.find_first_not_of("0123456789abcdef"), std::string::npos) << got;
}

}  // namespace
}  // namespace pemblet::update
