// The file probe against real files aged with utimes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <string>

#include "base/clock.h"
#include "monitor/probes.h"
#include "testkit/temp_files.h"

namespace pemblet::monitor {
namespace {

using base::kMinute;
using base::kHour;
using base::kSecond;

checkConfig fileCheck(std::string path, base::Duration max_age = base::Duration::zero()) {
  checkConfig c;
  c.Name = "heartbeat";
  c.Type = "file";
  c.Path = std::move(path);
  c.MaxAge.value = max_age;
  c.Timeout.value = 5 * kSecond;
  return c;
}

// Sets the file's modification time to `seconds_ago` before now.
void age(const std::string& path, long seconds_ago) {
  timeval now{};
  gettimeofday(&now, nullptr);
  timeval times[2] = {now, now};
  times[1].tv_sec -= seconds_ago;
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

TEST(CheckFile, AgeAgainstTheLimit) {
  testkit::TempDir dir;
  struct Case {
    long seconds_ago;
    base::Duration max_age;
    std::string error;  // empty: healthy
  } cases[] = {
      {1561 * 60, 26 * kHour, "文件已 1561 分钟未更新，阈值 1560 分钟"},
      {90, 1 * kMinute, "文件已 2 分钟未更新，阈值 1 分钟"},
      {90, 2 * kMinute, ""},
      {200, 2 * kMinute + 30 * kSecond, "文件已 3 分钟未更新，阈值 2 分钟"},  // 2.5 rounds to even
      {3 * 3600, base::Duration::zero(), ""},
      {3 * 3600, -kMinute, ""},
      {-3600, 1 * kMinute, ""},  // modified in the future
  };
  int n = 0;
  for (const Case& c : cases) {
    // A file per case: a status request of a path that has just ended may
    // still be joined by the next check of the same path.
    const std::string path = dir.WriteFile("beat" + std::to_string(n++), "x");
    age(path, c.seconds_ago);
    auto r = checkFile(base::Context::Background(), fileCheck(path, c.max_age));
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.seconds_ago << ": " << r.error().Text();
    } else {
      ASSERT_FALSE(r.ok()) << c.seconds_ago;
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

TEST(CheckFile, FreshFileShowsItsTime) {
  testkit::TempDir dir;
  const std::string path = dir.WriteFile("beat", "x");
  age(path, 3600);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const base::WallTime mtime{std::chrono::seconds(st.st_mtim.tv_sec)};
  auto r = checkFile(base::Context::Background(), fileCheck(path));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r.value(), "文件存在，最后更新于 " + base::FormatRFC3339(mtime));
}

TEST(CheckFile, MissingFileAndDirectory) {
  testkit::TempDir dir;
  const std::string missing = dir.Join("nope");
  auto m = checkFile(base::Context::Background(), fileCheck(missing));
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().Text(), "文件不可访问: stat " + missing + ": No such file or directory");
  const auto* os = m.error().Find<base::OsError>();
  ASSERT_NE(os, nullptr);
  EXPECT_TRUE(os->NotExist());

  auto d = checkFile(base::Context::Background(), fileCheck(dir.path()));
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().Text(), "path 是目录，不是文件");
}

}  // namespace
}  // namespace pemblet::monitor
