/*
 * Tests FormatRFC3339 and FormatRFC3339Nano under several POSIX TZ rules, and ParseHTTPDate on its
 * three date forms and on texts it must refuse. Each table row is checked against a WallTime built
 * by At from Unix seconds and nanoseconds. The LocalZone fixture saves TZ in SetUp and restores it
 * in TearDown, while Use switches it as often as a test needs, so every formatting row sees its
 * own zone. In the parsing table two extreme seconds values mark results that saturate to
 * WallTime::max() or WallTime::min(). The last test shows that the local zone does not move a
 * parsed date.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

namespace base {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Seconds and nanoseconds are added before the cast, so a negative second with a positive fraction
// lands in between: At(-1, 500000000) is half a second before the epoch.
WallTime At(int64_t unix_seconds, int64_t nanos = 0) {
  return WallTime(std::chrono::duration_cast<WallTime::duration>(seconds(unix_seconds) + nanoseconds(nanos)));
}

// Sets the TZ variable for the length of a test and restores it after.
class LocalZone : public ::testing::Test {
 protected:
  // saved_ is filled only when TZ is set, so TearDown can tell whether to restore a value or
  // remove the variable.
  void SetUp() override {
    if (const char* tz = getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library read TZ again; without it, later tests could format in the zone
    // the last Use left behind.
    tzset();
  }
  // Overwrites TZ at once, so a test can switch zones many times and still have only one restore
  // in TearDown.
  static void Use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  // Holds the TZ value found at SetUp; nullopt means TZ was not set at all.
  std::optional<std::string> saved_;
};

// POSIX zone rules, so that no zone database is needed. Expected texts are
// from a reference formatter.
TEST_F(LocalZone, FormatsInTheLocalZone) {
  // whole is what FormatRFC3339 must give and nano what FormatRFC3339Nano must give. With nanos 0
  // both texts match; 250000000 shows as .25, since trailing zeros are dropped. In "<-0330>3:30"
  // the POSIX sign means 3:30 west of UTC, so 784111777 (08:49:37 UTC) becomes 05:19:37-03:30.
  const struct {
    const char* tz;
    int64_t unix_seconds;
    int64_t nanos;
    const char* whole;
    const char* nano;
  } cases[] = {
      {"UTC0", 784111777, 0, "1994-11-06T08:49:37Z", "1994-11-06T08:49:37Z"},
      {"UTC0", 784111777, 250000000, "1994-11-06T08:49:37Z", "1994-11-06T08:49:37.25Z"},
      {"UTC0", -1, 500000000, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.5Z"},
      {"UTC0", 0, 1, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000000001Z"},
      {"UTC0", 1781622961, 123456789, "2026-06-16T15:16:01Z", "2026-06-16T15:16:01.123456789Z"},
      {"<+08>-8", 784111777, 0, "1994-11-06T16:49:37+08:00", "1994-11-06T16:49:37+08:00"},
      {"<+08>-8", -1, 500000000, "1970-01-01T07:59:59+08:00", "1970-01-01T07:59:59.5+08:00"},
      {"<+08>-8", 1781622961, 100000000, "2026-06-16T23:16:01+08:00", "2026-06-16T23:16:01.1+08:00"},
      {"<-0330>3:30", 784111777, 250000000, "1994-11-06T05:19:37-03:30", "1994-11-06T05:19:37.25-03:30"},
      {"<-0330>3:30", 0, 1, "1969-12-31T20:30:00-03:30", "1969-12-31T20:30:00.000000001-03:30"},
      {"<+0545>-5:45", 1781622961, 123456789, "2026-06-16T21:01:01+05:45", "2026-06-16T21:01:01.123456789+05:45"},
      // An offset with seconds shows its whole minutes.
      {"<+080543>-8:05:43", 784111777, 0, "1994-11-06T16:55:20+08:05", "1994-11-06T16:55:20+08:05"},
      // The offset in force at that instant: summer and winter time.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1781622961, 0, "2026-06-16T17:16:01+02:00", "2026-06-16T17:16:01+02:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 784111777, 0, "1994-11-06T09:49:37+01:00", "1994-11-06T09:49:37+01:00"},
  };
  // The zone is set per row, inside the loop; the fixture restores the original TZ only once,
  // after the last row.
  for (const auto& c : cases) {
    Use(c.tz);
    const WallTime t = At(c.unix_seconds, c.nanos);
    EXPECT_EQ(FormatRFC3339(t), c.whole) << c.tz << " " << c.unix_seconds;
    EXPECT_EQ(FormatRFC3339Nano(t), c.nano) << c.tz << " " << c.unix_seconds;
  }
}

// Expected results from a reference HTTP-date parser, except where a
// comment says otherwise. kLatest and kEarliest stand for the ends of the
// clock's range, where dates beyond it saturate.
constexpr int64_t kLatest = INT64_MAX;
constexpr int64_t kEarliest = INT64_MIN;

// Rows with ok false only check that nothing is returned; their seconds and nanos are ignored. The
// two-digit year of the weekday-long form pivots at 69: "-68" reads as 2068 (3119417377) and "-69"
// as 1969 (-4806623).
TEST(ParseHTTPDate, ReadsTheThreeForms) {
  const struct {
    const char* in;
    bool ok;
    int64_t unix_seconds;
    int64_t nanos;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777, 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777, 0},
      {"Sun Nov  6 08:49:37 1994", true, 784111777, 0},
      {"sun, 06 nov 1994 08:49:37 GMT", true, 784111777, 0},
      {"SUNDAY, 06-NOV-94 08:49:37 GMT", true, 784111777, 0},
      {"sUn NoV  6 08:49:37 1994", true, 784111777, 0},
      {"Mon, 06 Nov 1994 08:49:37 GMT", true, 784111777, 0},
      {"Sun, 06 Nov 1994 08:49:37 gmt", false, 0, 0},
      {"Sun, 06 Nov 1994 08:49:37 UTC", true, 784111777, 0},  // UTC is taken as GMT here
      {"Sunday, 06-Nov-94 08:49:37 UTC", true, 784111777, 0},
      {"Sunday, 06-Nov-68 08:49:37 GMT", true, 3119417377, 0},
      {"Sunday, 06-Nov-69 08:49:37 GMT", true, -4806623, 0},
      {"Sunday, 06-Nov-00 08:49:37 GMT", true, 973500577, 0},
      {"Sun Nov 16 08:49:37 1994", true, 784975777, 0},
      {"Sun Nov 6 08:49:37 1994", true, 784111777, 0},
      {"Sun Nov 06 08:49:37 1994", true, 784111777, 0},
      {"Sun Nov  16 08:49:37 1994", true, 784975777, 0},
      {"Sun, 06 Nov 1994 8:49:37 GMT", true, 784111777, 0},
      {"Sun,  06  Nov  1994  08:49:37  GMT", true, 784111777, 0},
      {"Sun,06 Nov 1994 08:49:37 GMT", false, 0, 0},
      {"Sun, 6 Nov 1994 08:49:37 GMT", false, 0, 0},
      {"Sun, 06 Nov 94 08:49:37 GMT", false, 0, 0},
      {"Sun, 06 Nov 1994 08:49:37", false, 0, 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", false, 0, 0},
      {" Sun, 06 Nov 1994 08:49:37 GMT", false, 0, 0},
      {"Sun, 06 Nov 1994 08:49:37 EST", false, 0, 0},
      {"Sun, 06 Nov 1994 08:49 GMT", false, 0, 0},
      {"Sun, 29 Feb 1996 00:00:00 GMT", true, 825552000, 0},
      {"Sun, 29 Feb 1995 00:00:00 GMT", false, 0, 0},
      {"Sun, 29 Feb 2000 00:00:00 GMT", true, 951782400, 0},
      {"Sun, 29 Feb 1900 00:00:00 GMT", false, 0, 0},
      {"Sun, 31 Apr 1994 08:49:37 GMT", false, 0, 0},
      {"Sun, 00 Nov 1994 08:49:37 GMT", false, 0, 0},
      {"Sun, 32 Nov 1994 08:49:37 GMT", false, 0, 0},
      {"Sun, 06 Nov 1994 24:00:00 GMT", false, 0, 0},
      {"Sun, 06 Nov 1994 23:60:00 GMT", false, 0, 0},
      {"Sun, 06 Nov 1994 23:59:60 GMT", false, 0, 0},
      {"Sun, 06 Nov 1994 23:59:59 GMT", true, 784166399, 0},
      {"Sun, 06 Nov 1994 08:49:37.25 GMT", true, 784111777, 250000000},
      {"Sun, 06 Nov 1994 08:49:37,5 GMT", true, 784111777, 500000000},
      {"Sun, 06 Nov 1994 08:49:37.1234567891 GMT", true, 784111777, 123456789},
      {"Sun, 06 Nov 1994 08:49:37. GMT", false, 0, 0},
      {"Sun, 06 Foo 1994 08:49:37 GMT", false, 0, 0},
      {"Sux, 06 Nov 1994 08:49:37 GMT", false, 0, 0},
      {"Sunday, 06 Nov 1994 08:49:37 GMT", false, 0, 0},
      {"Sun, 06-Nov-94 08:49:37 GMT", false, 0, 0},
      {"Sun Nov  6 08:49:37 1994 GMT", false, 0, 0},
      {"Sun Nov  6 08:49:37 94", false, 0, 0},
      {"", false, 0, 0},
      {"garbage", false, 0, 0},
      {"120", false, 0, 0},
      {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0, 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", true, -1, 0},
      {"Fri, 31 Dec 2199 23:59:59 GMT", true, 7258118399, 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT+5", false, 0, 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT+1", false, 0, 0},  // only GMT and UTC zones
      {"Sun Nov  6 08:49:37 1994\012", false, 0, 0},
      {"Sun, 06 Nov 1994 08:49:37 GMTX", false, 0, 0},
      {"Sun Nov  6 8:49:37 1994", true, 784111777, 0},
      {"Sun Nov  6 08:4:37 1994", false, 0, 0},
      {"Sun, 06 Nov 19940 08:49:37 GMT", false, 0, 0},
      {"Sunday, 06-Nov-940 08:49:37 GMT", false, 0, 0},
      {"Tuesday, 29-Feb-00 12:00:00 GMT", true, 951825600, 0},
      {"Monday, 29-Feb-01 12:00:00 GMT", false, 0, 0},
      {"Sunday, 06-Nov-94 08:49:37 EST", false, 0, 0},
      {"Fri, 31 Dec 9999 23:59:59 GMT", true, kLatest, 0},  // beyond the clock's range
      {"Mon, 01 Jan 0001 00:00:00 GMT", true, kEarliest, 0},
      {"Sun Jan  1 00:00:00 2263", true, kLatest, 0},
      {"Friday, 31-Dec-99 23:59:59 GMT", true, 946684799, 0},
      {"Fri, 11 Apr 2262 23:47:16 GMT", true, 9223372036, 0},
      {"Sat, 12 Apr 2262 00:00:00 GMT", true, kLatest, 0},
      {"Fri, 11 Apr 2262 23:47:16.854775807 GMT", true, 9223372036, 854775807},
      {"Fri, 11 Apr 2262 23:47:16.854775808 GMT", true, kLatest, 0},
      {"Tue, 21 Sep 1677 00:12:44 GMT", true, -9223372036, 0},
      {"Tue, 21 Sep 1677 00:12:43 GMT", true, kEarliest, 0},
  };
  for (const auto& c : cases) {
    const std::optional<WallTime> got = ParseHTTPDate(c.in);
    // The failing input is printed in quotes, so a leading or trailing space or line feed in it
    // can be seen. ASSERT stops the test at the first row that differs in success.
    ASSERT_EQ(got.has_value(), c.ok) << "\"" << c.in << "\"";
    if (got) {
      // Example: "Fri, 11 Apr 2262 23:47:16.854775808 GMT" is one nanosecond past the last moment
      // the clock can hold, so its row uses kLatest and is compared with WallTime::max().
      const WallTime want = c.unix_seconds == kLatest     ? WallTime::max()
                            : c.unix_seconds == kEarliest ? WallTime::min()
                                                          : At(c.unix_seconds, c.nanos);
      EXPECT_EQ(*got, want) << "\"" << c.in << "\"";
    }
  }
}

// Under "<+08>-8", reading the asctime form as local time would shift it by eight hours; the
// expected 784111777 is the same value as in the UTC rows.
TEST_F(LocalZone, ParsedDatesTakeNoAccountOfTheLocalZone) {
  Use("<+08>-8");
  const std::optional<WallTime> got = ParseHTTPDate("Sun Nov  6 08:49:37 1994");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, At(784111777));
}

}  // namespace
}  // namespace base
