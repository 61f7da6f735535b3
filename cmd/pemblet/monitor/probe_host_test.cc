// The host-resource probes on fixed figures (texts as the kernel writes
// them, file-system space at the edges of the limits), and once on this
// machine's own.
#include <gtest/gtest.h>

#include <string>

#include "monitor/probes.h"

namespace pemblet::monitor {
namespace {

checkConfig hostCheck(std::string type, double max_percent, double max_value, std::string path = "/") {
  checkConfig c;
  c.Name = type;
  c.Type = std::move(type);
  c.Path = std::move(path);
  c.MaxPercent = max_percent;
  c.MaxValue = max_value;
  c.Timeout.value = 5 * base::kSecond;
  return c;
}

// Figures from a statvfs answer and the texts of /proc/meminfo and
// /proc/loadavg, read by the platform unit's own readers.
class fixedFigures : public hostFigures {
 public:
  port::DiskSpace space;
  std::string meminfo = "MemTotal: 1000 kB\nMemAvailable: 250 kB\n";
  std::string loadavg = "0.50 0.40 0.30 1/100 1234\n";

  base::Result<port::DiskSpace> disk(const base::Context&, const std::string&) const override {
    return space;
  }
  base::Result<port::MemoryUse> memory() const override {
    port::MemoryUse mem;
    if (port::Failure f = port::ParseMemInfo(meminfo, &mem)) return base::Error::New(f.call);
    return mem;
  }
  base::Result<double> load() const override {
    double v = 0;
    if (port::Failure f = port::ParseLoadAverage(loadavg, &v)) return base::Error::New(f.call);
    return v;
  }
};

std::string outcome(const base::Result<std::string>& r) {
  return (r.ok() ? "ok: " : "error: ") + (r.ok() ? r.value() : r.error().Text());
}

// Exactly at the limit is healthy; any amount beyond it fails, and the
// figure then shows enough decimals not to look equal to the limit.
TEST(HostProbes, DiskAtTheEdgesOfTheLimit) {
  const base::Context bg = base::Context::Background();
  struct Case {
    uint64_t blocks, free, available;
    double limit;
    std::string want;
  } cases[] = {
      {1000, 100, 100, 90, "ok: 磁盘使用率 90.0%，阈值 90%"},
      {1000000, 99999, 99999, 90, "error: 磁盘使用率 90.0001%，超过阈值 90%"},
      {1000, 99, 99, 90, "error: 磁盘使用率 90.1%，超过阈值 90%"},
      {10000, 1004, 1004, 89.96, "ok: 磁盘使用率 89.96%，阈值 89.96%"},
      {10000, 1003, 1003, 89.96, "error: 磁盘使用率 90.0%，超过阈值 89.96%"},
      {1000000, 100001, 100001, 89.99999, "ok: 磁盘使用率 89.9999%，阈值 89.99999%"},
      // Blocks kept for root count as neither used nor available.
      {1000, 200, 100, 90, "ok: 磁盘使用率 88.9%，阈值 90%"},
      {1000, 1000, 1000, 0.5, "ok: 磁盘使用率 0.0%，阈值 0.5%"},
      {0, 0, 0, 1, "ok: 磁盘使用率 0.0%，阈值 1%"},
      {1000, 0, 0, 100, "ok: 磁盘使用率 100.0%，阈值 100%"},
  };
  for (const Case& c : cases) {
    fixedFigures f;
    f.space = port::DiskSpaceOfBlocks(c.blocks, c.free, c.available, 4096);
    EXPECT_EQ(outcome(checkDisk(bg, hostCheck("disk", c.limit, 0), f)), c.want)
        << c.blocks << " " << c.free << " " << c.available;
  }
}

TEST(HostProbes, MemoryFromMemInfo) {
  const base::Context bg = base::Context::Background();
  struct Case {
    std::string meminfo;
    double limit;
    std::string want;
  } cases[] = {
      {"MemTotal: 1000 kB\nMemFree: 10 kB\nMemAvailable: 250 kB\n", 75, "ok: 内存使用率 75.0%，阈值 75%"},
      {"MemTotal: 1000 kB\nMemAvailable: 249 kB\n", 75, "error: 内存使用率 75.1%，超过阈值 75%"},
      // A kernel without MemAvailable: free, buffers and cache are available.
      {"MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 100 kB\nSwapCached: 500 kB\n", 75,
       "ok: 内存使用率 75.0%，阈值 75%"},
      {"MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 99 kB\n", 75,
       "error: 内存使用率 75.1%，超过阈值 75%"},
      {"MemTotal: 3000000 kB\nMemAvailable: 749999 kB\n", 75,
       "error: 内存使用率 75.00003%，超过阈值 75%"},
      {"MemFree: 100 kB\n", 75, "error: 读取内存使用率失败: /proc/meminfo: no MemTotal"},
  };
  for (const Case& c : cases) {
    fixedFigures f;
    f.meminfo = c.meminfo;
    EXPECT_EQ(outcome(checkMemory(bg, hostCheck("memory", c.limit, 0), f)), c.want) << c.meminfo;
  }
}

TEST(HostProbes, LoadFromLoadAvg) {
  const base::Context bg = base::Context::Background();
  struct Case {
    std::string loadavg;
    double limit;
    std::string want;
  } cases[] = {
      {"1.50 0.20 0.10 2/300 999\n", 1.5, "ok: 1 分钟平均负载 1.50，阈值 1.5"},
      {"1.51 0.20 0.10 2/300 999\n", 1.5, "error: 1 分钟平均负载 1.51，超过阈值 1.5"},
      {"2.00 0.20 0.10 2/300 999\n", 1.999, "error: 1 分钟平均负载 2.00，超过阈值 1.999"},
      // A huge limit is shown short, not as hundreds of digits.
      {"0.00 0.00 0.00 1/1 1\n", 1e308, "ok: 1 分钟平均负载 0.00，阈值 1e+308"},
      {"0.00 0.00 0.00 1/1 1\n", 123456789, "ok: 1 分钟平均负载 0.00，阈值 123456789"},
      {"", 1, "error: 读取系统负载失败: /proc/loadavg: unexpected text"},
  };
  for (const Case& c : cases) {
    fixedFigures f;
    f.loadavg = c.loadavg;
    EXPECT_EQ(outcome(checkLoad(bg, hostCheck("load", 0, c.limit), f)), c.want) << c.loadavg;
  }
}

// A path holding a NUL is refused before the figures are asked: the system
// would look at the shorter path before it.
TEST(HostProbes, DiskPathWithNUL) {
  fixedFigures f;
  const std::string path("/etc/hostname\0/x", 16);
  EXPECT_EQ(outcome(checkDisk(base::Context::Background(), hostCheck("disk", 100, 0, path), f)),
            "error: 读取磁盘使用率失败: statvfs \"/etc/hostname\\x00/x\": Invalid argument");
}

// The machine's own figures, through the default source.
TEST(HostProbes, ThisMachine) {
  const base::Context bg = base::Context::Background();
  auto disk = checkDisk(bg, hostCheck("disk", 100, 0, "/"));
  ASSERT_TRUE(disk.ok()) << disk.error().Text();
  EXPECT_EQ(disk.value().rfind("磁盘使用率 ", 0), 0u) << disk.value();
  EXPECT_NE(disk.value().find("%，阈值 100%"), std::string::npos) << disk.value();
  auto mem = checkMemory(bg, hostCheck("memory", 100, 0));
  ASSERT_TRUE(mem.ok()) << mem.error().Text();
  EXPECT_EQ(mem.value().rfind("内存使用率 ", 0), 0u) << mem.value();
  auto load = checkLoad(bg, hostCheck("load", 0, 1e9));
  ASSERT_TRUE(load.ok()) << load.error().Text();
  EXPECT_EQ(load.value().rfind("1 分钟平均负载 ", 0), 0u) << load.value();

  auto missing = checkDisk(bg, hostCheck("disk", 90, 0, "/no/such/dir"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(),
            "读取磁盘使用率失败: statvfs /no/such/dir: No such file or directory");
}

}  // namespace
}  // namespace pemblet::monitor
