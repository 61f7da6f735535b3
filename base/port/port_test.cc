/*
 * Tests the platform unit's helpers that can run anywhere: the build's names, parsing of
 * /proc/meminfo and /proc/loadavg texts, and the disk-space arithmetic on block counts. Good texts
 * are checked for their values, and bad texts for the exact failure text.
 */
#include "port/port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace port {
namespace {

TEST(BuildNames, ThisBuild) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(BuildOS(), "linux");
  EXPECT_EQ(BuildArch(), "amd64");
#else
  // Other builds are checked only for having some name.
  EXPECT_FALSE(BuildOS().empty());
  EXPECT_FALSE(BuildArch().empty());
#endif
}

// /proc/meminfo as kernels write it, with MemAvailable (3.14 and later)
// and without it.
TEST(ThisMachine, MemInfoTexts) {
  constexpr std::string_view kCurrent =
      "MemTotal:        8000000 kB\nMemFree:          500000 kB\n"
      "MemAvailable:    6000000 kB\nBuffers:          100000 kB\n"
      "Cached:          3000000 kB\nSwapCached:            0 kB\n";
  constexpr std::string_view kOld =
      "MemTotal:        8000000 kB\nMemFree:          500000 kB\n"
      "Buffers:          100000 kB\nCached:          3000000 kB\n"
      "SwapCached:      9999999 kB\n";
  struct Case {
    std::string_view text;
    std::uint64_t total_kb, used_kb;
  } cases[] = {
      {kCurrent, 8000000, 2000000},
      {kOld, 8000000, 8000000 - 3600000},
      // More available than there is counts as all of it.
      {"MemTotal: 100 kB\nMemAvailable: 150 kB\n", 100, 0},
      {"MemTotal: 100 kB\nMemFree: 80 kB\nCached: 90 kB\n", 100, 0},
      {"MemTotal: 100 kB\n", 100, 100},
  };
  for (const Case& c : cases) {
    MemoryUse mem;
    const Failure f = ParseMemInfo(c.text, &mem);
    ASSERT_FALSE(f) << f.call << "\n" << c.text;
    // The texts give kB and the results are bytes, hence times 1024.
    EXPECT_EQ(mem.total, c.total_kb * 1024) << c.text;
    EXPECT_EQ(mem.used, c.used_kb * 1024) << c.text;
  }
  // Missing, zero, non-numeric, overflowing and indented MemTotal lines all give the same failure.
  for (std::string_view bad : {"", "MemFree: 10 kB\n", "MemTotal: 0 kB\n", "MemTotal: x kB\n",
                               "MemTotal: 99999999999999999999 kB\n", " MemTotal: 10 kB\n"}) {
    MemoryUse mem;
    EXPECT_EQ(ParseMemInfo(bad, &mem).call, "/proc/meminfo: no MemTotal") << bad;
  }
}

TEST(ThisMachine, LoadAverageTexts) {
  struct Case {
    std::string_view text;
    double load;
  } cases[] = {{"0.52 0.58 0.59 1/467 12345\n", 0.52}, {"12.00 1.00 0.50 3/9 7", 12}, {"0", 0}};
  for (const Case& c : cases) {
    double load = -1;
    const Failure f = ParseLoadAverage(c.text, &load);
    ASSERT_FALSE(f) << f.call << " " << c.text;
    EXPECT_EQ(load, c.load) << c.text;
  }
  for (std::string_view bad : {"", " 0.5", "x 1 2", "-1 0 0", "inf 0 0", "nan", "0.5x 1"}) {
    double load = -1;
    EXPECT_EQ(ParseLoadAverage(bad, &load).call, "/proc/loadavg: unexpected text") << bad;
    // On failure the output is left untouched.
    EXPECT_EQ(load, -1) << bad;
  }
}

TEST(ThisMachine, DiskSpaceOfBlocks) {
  // 1000 blocks of 4 KiB, 150 free of which 100 are available to users.
  DiskSpace d = DiskSpaceOfBlocks(1000, 150, 100, 4096);
  EXPECT_EQ(d.used, 850.0 * 4096);
  EXPECT_EQ(d.available, 100.0 * 4096);
  // A file system that reports more free blocks than it has.
  d = DiskSpaceOfBlocks(10, 20, 20, 512);
  // Free blocks (20) exceed the total (10), so used clamps to 0 while available stays at 20
  // blocks.
  EXPECT_EQ(d.used, 0);
  EXPECT_EQ(d.available, 20.0 * 512);
}

}  // namespace
}  // namespace port
