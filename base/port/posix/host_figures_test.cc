/*
 * Checks the host figures against the machine the test runs on. Each call must succeed and give
 * values in plausible ranges, and DiskUsage on a missing path must report the statvfs call with
 * ENOENT.
 */
#include "port/port.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace port {
namespace {

TEST(ThisMachine, MeasurementsAreInRange) {
  DiskSpace disk;
  Failure f = DiskUsage("/", &disk);
  ASSERT_FALSE(f) << f.call;
  EXPECT_GE(disk.used, 0);
  EXPECT_GE(disk.available, 0);

  MemoryUse mem;
  f = MemoryUsage(&mem);
  ASSERT_FALSE(f) << f.call;
  EXPECT_GT(mem.total, 0u);
  EXPECT_GT(mem.used, 0u);
  // Strictly less than total, so the machine must have some memory free.
  EXPECT_LT(mem.used, mem.total);

  double load = -1;
  f = LoadAverage(&load);
  ASSERT_FALSE(f) << f.call;
  EXPECT_GE(load, 0);

  EXPECT_FALSE(HostName().empty());
}

TEST(ThisMachine, DiskOfAMissingPath) {
  DiskSpace disk;
  const Failure f = DiskUsage("/no/such/dir", &disk);
  EXPECT_EQ(f.call, "statvfs /no/such/dir");
  EXPECT_EQ(f.code, ENOENT);
}

}  // namespace
}  // namespace port
