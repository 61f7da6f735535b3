/*
 * Checks that a TempDir exists while alive and vanishes with its nested contents, and that
 * ReadFile returns files byte for byte or nullopt when they are missing.
 */
#include "testkit/temp_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace testkit {
namespace {

TEST(TempDirTest, HoldsFilesAndIsRemovedWithThem) {
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    std::string file = dir.WriteFile("a.json", "{\"x\":1}");
    EXPECT_EQ(file, path + "/a.json");
    EXPECT_EQ(ReadFile(file), "{\"x\":1}");
    // A subdirectory with a file inside makes the removal check cover nested contents.
    ASSERT_EQ(::mkdir(dir.Join("sub").c_str(), 0700), 0);
    dir.WriteFile("sub/b", "b");
  }
  struct stat st{};
  // After the scope ends, the directory and everything written into it must be gone.
  EXPECT_EQ(::stat(path.c_str(), &st), -1);
  EXPECT_EQ(ReadFile(path + "/a.json"), std::nullopt);
}

TEST(ReadFileTest, KeepsEveryByte) {
  TempDir dir;
  // The explicit length keeps the embedded NUL, which a plain literal would cut off at.
  const std::string content("a\0b\r\n\xff", 6);
  EXPECT_EQ(ReadFile(dir.WriteFile("bin", content)), content);
  // An empty file reads back as an empty string, not nullopt.
  EXPECT_EQ(ReadFile(dir.WriteFile("empty", "")), "");
  EXPECT_EQ(ReadFile(dir.Join("missing")), std::nullopt);
}

}  // namespace
}  // namespace testkit
