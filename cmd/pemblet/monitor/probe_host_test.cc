// The host-resource probes on this machine.
#include <gtest/gtest.h>

#include <string>

#include "monitor/probes.h"

namespace pemblet::monitor {
namespace {

checkConfig hostCheck(std::string type, double max_percent, double max_value, std::string path = "") {
  checkConfig c;
  c.Name = type;
  c.Type = std::move(type);
  c.Path = std::move(path);
  c.MaxPercent = max_percent;
  c.MaxValue = max_value;
  c.Timeout.value = 5 * base::kSecond;
  return c;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(HostProbes, WithinAndBeyondTheLimit) {
  const base::Context bg = base::Context::Background();
  // A limit of 100% (or a huge load) always holds: reaching it is healthy.
  auto disk = checkDisk(bg, hostCheck("disk", 100, 0, "/"));
  ASSERT_TRUE(disk.ok()) << disk.error().Text();
  EXPECT_TRUE(startsWith(disk.value(), "磁盘使用率 ")) << disk.value();
  EXPECT_NE(disk.value().find("%，阈值 100%"), std::string::npos) << disk.value();

  auto mem = checkMemory(bg, hostCheck("memory", 100, 0));
  ASSERT_TRUE(mem.ok()) << mem.error().Text();
  EXPECT_TRUE(startsWith(mem.value(), "内存使用率 ")) << mem.value();

  auto load = checkLoad(bg, hostCheck("load", 0, 1e9));
  ASSERT_TRUE(load.ok()) << load.error().Text();
  EXPECT_TRUE(startsWith(load.value(), "1 分钟平均负载 ")) << load.value();
  EXPECT_NE(load.value().find("，阈值 1000000000"), std::string::npos) << load.value();

  // Memory in use is never below a thousandth of a percent.
  auto tight = checkMemory(bg, hostCheck("memory", 0.001, 0));
  ASSERT_FALSE(tight.ok());
  EXPECT_TRUE(startsWith(tight.error().Text(), "内存使用率 ")) << tight.error().Text();
  EXPECT_NE(tight.error().Text().find("%，超过阈值 0.001%"), std::string::npos)
      << tight.error().Text();
}

TEST(HostProbes, DiskOfAMissingPath) {
  auto r = checkDisk(base::Context::Background(), hostCheck("disk", 90, 0, "/no/such/dir"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "读取磁盘使用率失败: statvfs /no/such/dir: No such file or directory");
}

}  // namespace
}  // namespace pemblet::monitor
