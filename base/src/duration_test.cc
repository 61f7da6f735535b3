/*
 * Checks the text form of durations both ways. ParseDuration turns a signed run of number-and-unit
 * parts into a nanosecond count, or refuses it with a fixed message. FormatDuration prints a count
 * from hours down. The round-trip test ties the two together: whatever is printed must parse back
 * to the same count.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

namespace base {
namespace {

struct ParseCase {
  const char* text;
  int64_t ns;
};

TEST(ParseDuration, Accepts) {
  // Parts add up in any order: "10.5s4m" is 10.5 s plus 240 s, which is 250.5 s. A leading sign
  // covers the whole text, so "-2m3.4s" is -123.4 s. "0.3333333333333333333h" must give exactly
  // 1200 s, although truncating the exact product would give one nanosecond less.
  const ParseCase cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"5s", 5'000'000'000},
      {"30s", 30'000'000'000},
      {"1478s", 1478'000'000'000},
      {"-5s", -5'000'000'000},
      {"+5s", 5'000'000'000},
      {"5.0s", 5'000'000'000},
      {"5.6s", 5'600'000'000},
      {"5.s", 5'000'000'000},
      {".5s", 500'000'000},
      {"1.004s", 1'004'000'000},
      {"100.00100s", 100'001'000'000},
      {"10ns", 10},
      {"11us", 11'000},
      {"12\xC2\xB5s", 12'000},  // micro sign
      {"12\xCE\xBCs", 12'000},  // Greek mu
      {"13ms", 13'000'000},
      {"14s", 14'000'000'000},
      {"15m", 900'000'000'000},
      {"16h", 57'600'000'000'000},
      {"3h30m", 12'600'000'000'000},
      {"10.5s4m", 250'500'000'000},
      {"-2m3.4s", -123'400'000'000},
      {"1h2m3s4ms5us6ns", 3'723'004'005'006},
      {"39h9m14.425s", 140'954'425'000'000},
      {"52763797000ns", 52'763'797'000},
      {"9007199254.740993ms", 9'007'199'254'740'993},
      {"0.3333333333333333333h", 1'200'000'000'000},
      
      {"9223372036854775807ns", INT64_MAX},
      {"9223372036.854775807s", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"0.100000000000000000000h", 360'000'000'000},
      {"0.830103483285477580700h", 2'988'372'539'827},
  };
  for (const auto& c : cases) {
    Result<Duration> d = ParseDuration(c.text);
    // ASSERT ends the test at the first refused case, so d->count() is never read from a Result
    // without a value.
    ASSERT_TRUE(d.ok()) << c.text << ": " << d.error().Text();
    EXPECT_EQ(d->count(), c.ns) << c.text;
  }
}

TEST(ParseDuration, RefusesWithMessage) {
  // A quote in the input is shown escaped, and so is any byte outside printable ASCII. Overflow is
  // refused whether one part or the sum causes it: 9223372036854 ms plus 775 us plus 808 ns is one
  // past INT64_MAX.
  const std::pair<const char*, const char*> cases[] = {
      {"", "time: invalid duration \"\""},
      {"3", "time: missing unit in duration \"3\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".", "time: invalid duration \".\""},
      {"-.", "time: invalid duration \"-.\""},
      {".s", "time: invalid duration \".s\""},
      {"+.s", "time: invalid duration \"+.s\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"9223372036854775.808us", "time: invalid duration \"9223372036854775.808us\""},
      {"9223372036854ms775us808ns", "time: invalid duration \"9223372036854ms775us808ns\""},
      {"-9223372036854775809ns", "time: invalid duration \"-9223372036854775809ns\""},
      {" 5s", "time: invalid duration \" 5s\""},
      {"5s ", "time: unknown unit \"s \" in duration \"5s \""},
      {"1\xE4\xB8\x80s", "time: unknown unit \"\\xe4\\xb8\\x80s\" in duration \"1\\xe4\\xb8\\x80s\""},
      {"\"1s", "time: invalid duration \"\\\"1s\""},
  };
  for (const auto& [text, want] : cases) {
    Result<Duration> d = ParseDuration(text);
    ASSERT_FALSE(d.ok()) << text;
    EXPECT_EQ(d.error().Text(), want) << text;
  }
}

TEST(FormatDuration, PrintsFromHoursDown) {
  // From one second up, the output starts at the largest nonzero unit and keeps the zero parts
  // after it, as in "6h0m0s". The seconds take only the fraction digits they need. Below one
  // second a single ns, µs or ms part is used.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1'100, "1.1\xC2\xB5s"},
      {2'200'000, "2.2ms"},
      {250'000'000, "250ms"},
      {3'300'000'000, "3.3s"},
      {30'000'000'000, "30s"},
      {90'000'000'000, "1m30s"},
      {60'000'000'000, "1m0s"},
      {4 * 60'000'000'000 + 5'000'000'000, "4m5s"},
      {4 * 60'000'000'000 + 5'001'000'000, "4m5.001s"},
      {21'600'000'000'000, "6h0m0s"},
      {5 * 3'600'000'000'000 + 6 * 60'000'000'000 + 7'001'000'000, "5h6m7.001s"},
      {8 * 3'600'000'000'000 + 1, "8h0m0.000000001s"},
      {-1, "-1ns"},
      {-90'000'000'000, "-1m30s"},
      {INT64_MAX, "2562047h47m16.854775807s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const auto& [ns, want] : cases) EXPECT_EQ(FormatDuration(Duration(ns)), want) << ns;
}

// The count of 1500 ns is printed with the micro sign, so the parser must accept every form the
// printer makes.
TEST(FormatDuration, RoundTripsThroughParse) {
  for (int64_t ns : {int64_t{0}, int64_t{7}, int64_t{1'500}, int64_t{86'400'000'000'000},
                     int64_t{-123'456'789'012}, INT64_MAX, INT64_MIN}) {
    Result<Duration> back = ParseDuration(FormatDuration(Duration(ns)));
    ASSERT_TRUE(back.ok()) << ns;
    EXPECT_EQ(back->count(), ns);
  }
}

TEST(SaturatingMul, ClampsInsteadOfWrapping) {
  // One second times 2^40 is about 1.1e21 ns, which is past INT64_MAX, so the product clamps to
  // Duration::max().
  EXPECT_EQ(SaturatingMul(kSecond, int64_t{1} << 40), Duration::max());
  EXPECT_EQ(SaturatingMul(250 * kMillisecond, 4), kSecond);
}

}  // namespace
}  // namespace base
