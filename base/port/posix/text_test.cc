/*
 * Tests of the POSIX text and calendar functions. ErrnoText gives the C library's message for
 * known codes and some nonempty text for an unknown one. LocalTime reports the offset of a zone
 * set through TZ, and UtcTime ignores TZ. Each zone test saves TZ and then restores or unsets it,
 * calling tzset again, so that later tests see the process's own zone.
 */
#include "port/port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

namespace port {
namespace {

TEST(ErrnoText, NamesTheError) {
  EXPECT_EQ(ErrnoText(ENOENT), "No such file or directory");
  EXPECT_EQ(ErrnoText(EACCES), "Permission denied");
  EXPECT_FALSE(ErrnoText(99999).empty());
}

// A fixed zone through TZ: the offset is the zone's, in seconds east of UTC.
TEST(LocalTime, GivesTheZoneOffset) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // POSIX TZ counts hours west, so "-5:30" is 5.5 × 3600 = 19800 seconds east and "3" is -10800.
  struct Case {
    const char* tz;
    long want;
  } cases[] = {{"UTC0", 0}, {"<+0530>-5:30", 19800}, {"<-03>3", -10800}};
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    std::tm tm{};
    // Starts at 1, so the UTC0 case, which wants 0, shows that the offset was written.
    long offset = 1;
    ASSERT_TRUE(LocalTime(86400, &tm, &offset)) << c.tz;
    EXPECT_EQ(offset, c.want) << c.tz;
    EXPECT_EQ(tm.tm_year, 70) << c.tz;
  }
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(UtcTime, IgnoresTheZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "<+0530>-5:30", 1);
  tzset();
  std::tm tm{};
  // 86400 + 3600 + 61 seconds is 2 January 1970, 01:01:01 UTC, whatever TZ says.
  ASSERT_TRUE(UtcTime(86400 + 3600 + 61, &tm));
  EXPECT_EQ(tm.tm_year, 70);
  EXPECT_EQ(tm.tm_mday, 2);
  EXPECT_EQ(tm.tm_hour, 1);
  EXPECT_EQ(tm.tm_min, 1);
  EXPECT_EQ(tm.tm_sec, 1);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace port
