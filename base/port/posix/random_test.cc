#include "port/port.h"

#include <gtest/gtest.h>

#include <string>

namespace port {
namespace {

TEST(SecureRandom, FillsLongBuffers) {
  // Above 256 bytes the kernel may hand out less per call.
  std::string a(4096, '\0'), b(4096, '\0');
  ASSERT_EQ(SecureRandom(a.data(), a.size()), 0);
  ASSERT_EQ(SecureRandom(b.data(), b.size()), 0);
  EXPECT_NE(a, b);
  EXPECT_NE(a.find_first_not_of('\0', 4000), std::string::npos);  // the tail was filled
}

}  // namespace
}  // namespace port
