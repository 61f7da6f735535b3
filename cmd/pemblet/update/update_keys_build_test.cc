// The build's check of PEMBLET_UPDATE_KEYS: the same CMake code that the
// configure step runs, as a script for every refused key, and one real
// configure of the source tree that stops at a small-order key.
#include <gtest/gtest.h>

#include <string>

#include "testkit/process.h"
#include "testkit/temp_files.h"
#include "update/testing/signing.h"

#ifndef PEMBLET_SOURCE_DIR
#error "PEMBLET_SOURCE_DIR must be set by the build"
#endif
#ifndef PEMBLET_CMAKE_COMMAND
#error "PEMBLET_CMAKE_COMMAND must be set by the build"
#endif

namespace pemblet::update {
namespace {

testkit::RunResult checkKeys(const std::string& keys) {
  return testkit::Run({PEMBLET_CMAKE_COMMAND, "-DPEMBLET_UPDATE_KEYS=" + keys, "-P",
                       std::string(PEMBLET_SOURCE_DIR) + "/cmake/PembletUpdateKeys.cmake"},
                      testkit::BaseEnv());
}

// CMake wraps its messages: compare with the white space taken out.
std::string unwrapped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\n') out.push_back(c);
  }
  return out;
}

TEST(UpdateKeysBuildCheck, RealKeysPass) {
  const std::string a = testing::SigningKey(1).PublicBase64();
  const std::string b = testing::SigningKey(2).PublicBase64();
  for (const std::string& keys : {std::string(), a, a + "," + b}) {
    SCOPED_TRACE(keys);
    const testkit::RunResult r = checkKeys(keys);
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST(UpdateKeysBuildCheck, SmallOrderKeysInEveryEncodingAreRefused) {
  const std::string good = testing::SigningKey(1).PublicBase64();
  for (const char* key : testing::kSmallOrderKeys) {
    SCOPED_TRACE(key);
    for (const auto& [keys, n] : {std::pair<std::string, int>{key, 1}, {good + "," + key, 2}}) {
      const testkit::RunResult r = checkKeys(keys);
      EXPECT_NE(r.status, 0);
      EXPECT_NE(unwrapped(r.err).find(unwrapped("PEMBLET_UPDATE_KEYS: key " + std::to_string(n) +
                                                " ('" + key + "') is a point of small order")),
                std::string::npos)
          << r.err;
    }
  }
}

TEST(UpdateKeysBuildCheck, MalformedKeysAreRefused) {
  const std::string good = testing::SigningKey(1).PublicBase64();
  const std::pair<std::string, std::string> cases[] = {
      {good + ",", "empty key"},
      {good + "," + good.substr(1), "key 2 ('" + good.substr(1) + "') is not the base64 text"},
      {good.substr(0, 42) + "B=", "key 1"},  // unused bits set
      {good + ", " + good, "key 2"},
  };
  for (const auto& [keys, want] : cases) {
    SCOPED_TRACE(keys);
    const testkit::RunResult r = checkKeys(keys);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(unwrapped(r.err).find(unwrapped(want)), std::string::npos) << r.err;
  }
}

// The source tree configured with the all-zero key stops with the message.
TEST(UpdateKeysBuildCheck, ConfigureStopsAtASmallOrderKey) {
  testkit::TempDir dir;
  const std::string zero = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  const testkit::RunResult r = testkit::Run(
      {PEMBLET_CMAKE_COMMAND, "-S", PEMBLET_SOURCE_DIR, "-B", dir.Join("build"),
       "-DBUILD_TESTING=OFF", "-DPEMBLET_STANDIN=OFF", "-DPEMBLET_UPDATE_KEYS=" + zero},
      testkit::BaseEnv(), "", std::chrono::seconds(110));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(unwrapped(r.err).find(
                unwrapped("PEMBLET_UPDATE_KEYS: key 1 ('" + zero + "') is a point of small order")),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("Configuring incomplete"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace pemblet::update
