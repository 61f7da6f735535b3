#include "base/random.h"

#include <gtest/gtest.h>

#include <bitset>
#include <string>

namespace base {
namespace {

TEST(SecureRandomBytes, FillsTheWholeBufferWithVariedBytes) {
  Result<std::string> empty = SecureRandomBytes(0);
  ASSERT_TRUE(empty.ok()) << empty.error().Text();
  EXPECT_TRUE(empty->empty());

  // getrandom returns at most 256 bytes at once from some sources and may
  // return short counts; a large request must still be filled completely.
  constexpr size_t kSize = 1 << 16;
  Result<std::string> big = SecureRandomBytes(kSize);
  ASSERT_TRUE(big.ok()) << big.error().Text();
  ASSERT_EQ(big->size(), kSize);
  std::bitset<256> seen;
  for (unsigned char c : *big) seen.set(c);
  // In 64 KiB of random bytes, every value appears (a miss has odds of
  // about 2^-360).
  EXPECT_TRUE(seen.all());
  // The tail in particular is written, not left as zeros.
  EXPECT_NE(big->substr(kSize - 64), std::string(64, '\0'));

  Result<std::string> a = SecureRandomBytes(16);
  Result<std::string> b = SecureRandomBytes(16);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 16u);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace base
