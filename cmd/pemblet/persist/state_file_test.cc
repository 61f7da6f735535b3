/*
 * Tests the state file end to end. encodeState and decodeState must round-trip an agentState
 * exactly, and decodeState must refuse each malformed or untrustworthy document with a one-line
 * reason that starts with a fixed prefix. restoreCheck must put saved wall times onto a steady
 * clock that started again. loadStateFile and saveStateFile are then run in a temporary directory
 * against a missing file, the file mode, the size cap, a directory, a missing parent, FIFOs,
 * devices and symlinks, and four threads saving one path at once. Every decode takes kNow as the
 * present, so any later time is refused.
 */
#include "persist/state_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>
#include <string>

#include "testkit/temp_files.h"

namespace pemblet::persist {
namespace {

using namespace std::chrono_literals;

// A fixed present for every decode, 1797500000 s after the epoch. Times built as kNow minus a span
// lie in the past and pass decodeState's check against now. kNow + 1s is the nearest refused
// reading.
const base::WallTime kNow = base::WallTime(std::chrono::seconds(1797500000));

// Built so that the round trip proves something. The first check's name holds a quote, non-ASCII
// text, a line feed and a backslash, so string escaping must survive. Both of its times are set,
// and its UnhealthyInARow (5) differs from ConsecutiveFailure (3), so a decoder that filled one
// from the other would fail. The second check leaves both times at the epoch, which must be left
// out of the text.
agentState Sample() {
  agentState s;
  s.Checks.push_back({"web \"主页\"\n\\", "http", "https://127.0.0.1/", true, 3, 0,
                      kNow - 2h, kNow - 1h, 5});
  // Aggregate initialisation stops before UnhealthyInARow, which stays 0, and both times are the
  // epoch, meaning never set.
  s.Checks.push_back({"disk", "disk", "/", false, 0, 0, {}, {}});
  // One sent failure, one failed reminder and two sent recoveries. In failure, reminder, recovery
  // order this gives Sent {1, 0, 2} and Failed {0, 1, 0}, as the first test checks.
  s.Notices.count("failure", true);
  s.Notices.count("reminder", false);
  s.Notices.count("recovery", true);
  s.Notices.count("recovery", true);
  return s;
}

TEST(StateFile, EncodesAndDecodesTheWholeState) {
  const agentState s = Sample();
  const std::string text = encodeState(s);
  EXPECT_EQ(text.back(), '\n');
  // The version comes first in the compact text, followed directly by a comma.
  EXPECT_NE(text.find("\"version\":1,"), std::string::npos) << text;
  // The search starts after the "disk" name, so the first check's failed_at_unix_nano is skipped.
  // A match past that point would mean an unset time was written.
  EXPECT_EQ(text.find("\"failed_at_unix_nano\":", text.find("\"disk\"")), std::string::npos)
      << "a time never set is left out: " << text;
  base::Result<agentState> back = decodeState(text, kNow);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  // The defaulted operator== compares every field, so the escaped name, both times and the notice
  // counts must all come back unchanged.
  EXPECT_EQ(*back, s);
  EXPECT_EQ(back->Notices.Sent, (std::array<int64_t, 3>{1, 0, 2}));
  EXPECT_EQ(back->Notices.Failed, (std::array<int64_t, 3>{0, 1, 0}));
}

TEST(StateFile, RefusesWhatItCannotTrustWithOneLine) {
  // A complete check without times. Two copies share name, type and target, which is what makes
  // the second one a duplicate.
  const std::string check =
      R"({"name":"a","type":"tcp","target":"127.0.0.1:1","failing":false,"consecutive_failure":0,"consecutive_success":0})";
  // The nanosecond reading one second after kNow. It is refused as a time later than now, and the
  // error goes on to show the value.
  const std::string future = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>((kNow + 1s).time_since_epoch()).count());
  // Each case is a text together with the start of the error it must produce. The uint64 maximum
  // is refused as an integer because it does not fit in an int64.
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {"", "状态文件不是有效的 JSON：unexpected end of JSON input"},
      {"{\"version\":1", "状态文件不是有效的 JSON："},
      {"{\"version\":1}{}", "状态文件不是有效的 JSON："},
      {"[]", "状态文件格式错误：应为 JSON 对象"},
      {"{}", "状态文件格式错误：缺少 version"},
      {R"({"version":2,"checks":[]})", "状态文件版本 2 不受支持，应为 1"},
      {R"({"version":"1"})", "状态文件版本 \"1\" 不受支持，应为 1"},
      {R"({"version":1,"checks":{}})", "状态文件格式错误：checks 应为数组"},
      {R"({"version":1,"checks":[1]})", "状态文件格式错误：checks[0] 应为对象"},
      {R"({"version":1,"checks":[{"type":"tcp","target":"","failing":false}]})",
       "状态文件格式错误：checks[0].name 应为字符串"},
      {R"({"version":1,"checks":[{"name":"a","type":"tcp","target":"","failing":1}]})",
       "状态文件格式错误：checks[0].failing 应为布尔值"},
      {R"({"version":1,"checks":[{"name":"a","type":"tcp","target":"","failing":true,"consecutive_failure":-1}]})",
       "状态文件格式错误：checks[0].consecutive_failure 应为非负整数"},
      {R"({"version":1,"checks":[{"name":"a","type":"tcp","target":"","failing":true,"consecutive_success":1.5}]})",
       "状态文件格式错误：checks[0].consecutive_success 应为非负整数"},
      {R"({"version":1,"checks":[{"name":"a","type":"tcp","target":"","failing":true,"failed_at_unix_nano":18446744073709551615}]})",
       "状态文件格式错误：checks[0].failed_at_unix_nano 应为非负整数"},
      {R"({"version":1,"checks":[{"name":"a","type":"tcp","target":"","failing":true,"last_alert_at_unix_nano":)" +
           future + "}]}",
       "状态文件中的时间晚于当前时间：checks[0].last_alert_at_unix_nano 为 "},
      {R"({"version":1,"checks":[)" + check + "," + check + "]}", "状态文件格式错误：checks[1] 重复"},
      {R"({"version":1,"notices":{"failure":{"sent":-2}}})",
       "状态文件格式错误：notices.failure.sent 应为非负整数"},
      {R"({"version":1,"notices":[]})", "状态文件格式错误：notices 应为对象"},
      {R"({"version":1,"checks":[{"name":"a","type":"tcp","target":"","failing":true,"unhealthy_in_a_row":-1}]})",
       "状态文件格式错误：checks[0].unhealthy_in_a_row 应为非负整数"},
  };
  for (const auto& c : cases) {
    base::Result<agentState> r = decodeState(c.text, kNow);
    ASSERT_FALSE(r.ok()) << c.text;
    // rfind(reason, 0) == 0 holds only when the error starts with the reason. The rest, such as
    // the JSON parser's detail or the offending time, is free to vary.
    EXPECT_EQ(r.error().Text().rfind(c.reason, 0), 0u) << c.text << "\n" << r.error().Text();
    // Whatever the parser reports, the reason must stay on one line.
    EXPECT_EQ(r.error().Text().find('\n'), std::string::npos) << r.error().Text();
  }
  // A time exactly now, an empty document of this version and unknown members are fine.
  const std::string now = std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(kNow.time_since_epoch()).count());
  // A time equal to now passes, because only later times are refused. The unknown member "later"
  // is skipped even though it has nested content.
  EXPECT_TRUE(decodeState(R"({"version":1,"checks":[{"name":"a","type":"tcp","target":"","failing":true,"failed_at_unix_nano":)" +
                              now + R"(}],"later":{"x":[1]}})",
                          kNow)
                  .ok());
  // A version-only document decodes to an empty state: no checks and all counts zero.
  EXPECT_EQ(*decodeState(R"({"version":1})", kNow), agentState{});
  // A file from before the count of unhealthy results in a row was kept:
  // the consecutive failures stand for it.
  base::Result<agentState> older = decodeState(
      R"({"version":1,"checks":[{"name":"a","type":"tcp","target":"","failing":true,"consecutive_failure":4}]})",
      kNow);
  ASSERT_TRUE(older.ok()) << older.error().Text();
  // unhealthy_in_a_row is absent here, so it takes consecutive_failure, and 4 becomes 4.
  EXPECT_EQ(older->Checks[0].UnhealthyInARow, 4);
  // The largest counts are read as they are.
  base::Result<agentState> top = decodeState(
      R"({"version":1,"checks":[{"name":"a","type":"tcp","target":"","failing":true,)"
      R"("consecutive_failure":9223372036854775807,"unhealthy_in_a_row":9223372036854775807}]})",
      kNow);
  ASSERT_TRUE(top.ok()) << top.error().Text();
  // The int64 maximum is accepted as read, not refused as an overflow.
  EXPECT_EQ(top->Checks[0].UnhealthyInARow, std::numeric_limits<int64_t>::max());
}

TEST(StateFile, RestoresTimesOnTheLoopsClock) {
  monitor::checkConfig http;
  http.Name = "web";
  http.Type = "http";
  http.Target = "https://127.0.0.1/";
  monitor::checkConfig disk;
  disk.Name = "disk";
  disk.Type = "disk";
  // A disk check is identified by its Path. Its Target is left empty here, and checkTarget still
  // gives "/var".
  disk.Path = "/var";
  EXPECT_EQ(checkTarget(http), "https://127.0.0.1/");
  EXPECT_EQ(checkTarget(disk), "/var");

  monitor::checkState state;
  state.Failing = true;
  state.ConsecutiveFailure = 4;
  // Each time pairs a wall reading with a steady reading from the old run. saveCheck keeps only
  // the wall reading, as the FailedAt check below shows.
  state.FailedAt = {kNow - 90s, base::TimePoint(500s)};
  state.LastAlertAt = {kNow - 30s, base::TimePoint(560s)};
  // The 6 is passed apart from ConsecutiveFailure (4) and lands in UnhealthyInARow unchanged.
  const savedCheck saved = saveCheck(http, state, 6);
  EXPECT_EQ(saved.Target, "https://127.0.0.1/");
  EXPECT_EQ(saved.UnhealthyInARow, 6);
  EXPECT_EQ(saved.FailedAt, kNow - 90s);

  // Started again 10 minutes later on a steady clock that began anew.
  const monitor::MonitorTime now{kNow + 10min, base::TimePoint(7s)};
  const monitor::checkState back = restoreCheck(saved, now);
  EXPECT_TRUE(back.Failing);
  EXPECT_EQ(back.ConsecutiveFailure, 4);
  EXPECT_EQ(back.FailedAt.wall, kNow - 90s);
  EXPECT_EQ(now.Since(back.FailedAt), base::Duration(11min + 30s));
  EXPECT_EQ(now.Since(back.LastAlertAt), base::Duration(10min + 30s));
  // Times never set stay zero.
  EXPECT_EQ(restoreCheck(saveCheck(disk, monitor::checkState{}, 0), now), monitor::checkState{});
}

TEST(StateFile, SavesAndLoadsFiles) {
  testkit::TempDir dir;
  const std::string path = dir.Join("state.json");
  // A missing file is taken as the first start: an empty state, not an error.
  base::Result<agentState> missing = loadStateFile(path, kNow);
  ASSERT_TRUE(missing.ok()) << "a first start: " << missing.error().Text();
  EXPECT_EQ(*missing, agentState{});

  ASSERT_FALSE(saveStateFile(path, Sample()));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the permission bits are compared. The saved file must be 0600 whatever the process umask
  // would give.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  base::Result<agentState> loaded = loadStateFile(path, kNow);
  ASSERT_TRUE(loaded.ok()) << loaded.error().Text();
  EXPECT_EQ(*loaded, Sample());

  // One byte over the cap, all spaces, is refused by its size. The message gives the limit in
  // bytes: 16 << 20 = 16777216.
  dir.WriteFile("big.json", std::string(kMaxStateFileSize + 1, ' '));
  base::Result<agentState> big = loadStateFile(dir.Join("big.json"), kNow);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().Text(), "状态文件过大（超过 16777216 字节）");

  // A directory yields the read error naming the path, not the not-a-regular-file refusal.
  base::Result<agentState> unreadable = loadStateFile(dir.path(), kNow);  // a directory
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().Text(), "read " + dir.path() + ": Is a directory");

  // The temporary file is made inside the target's directory, so a missing directory fails at that
  // step and names the directory.
  const base::Error refused = saveStateFile(dir.Join("missing/state.json"), Sample());
  EXPECT_EQ(refused.Text(), "create temporary file in " + dir.Join("missing") + ": No such file or directory");
}

// A FIFO, a device, or a link to one at the state file's path is refused
// at once, without waiting for a writer or reading a byte; a link to a
// regular file is read through.
TEST(StateFile, ReadsNothingButARegularFile) {
  testkit::TempDir dir;
  const std::string fifo = dir.Join("fifo.json");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Links to a device and to the FIFO are followed, and their targets are refused.
  ASSERT_EQ(symlink("/dev/null", dir.Join("null.json").c_str()), 0);
  ASSERT_EQ(symlink("fifo.json", dir.Join("to-fifo.json").c_str()), 0);
  // All four paths must fail with the same text. None may block, even though the FIFO has no
  // writer.
  for (const std::string& path : {fifo, dir.Join("null.json"), dir.Join("to-fifo.json"), std::string("/dev/zero")}) {
    base::Result<agentState> r = loadStateFile(path, kNow);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error().Text(), "状态文件不是普通文件") << path;
  }
  ASSERT_FALSE(saveStateFile(dir.Join("real.json"), Sample()));
  // A relative link resolves inside dir, and loading goes through it to the regular file.
  ASSERT_EQ(symlink("real.json", dir.Join("link.json").c_str()), 0);
  base::Result<agentState> linked = loadStateFile(dir.Join("link.json"), kNow);
  ASSERT_TRUE(linked.ok()) << linked.error().Text();
  EXPECT_EQ(*linked, Sample());
}

// Temporary files get names of their own: a leftover, or anything else, at
// a fixed temporary name is in no one's way, and savers of the same file at
// the same time all succeed, leaving one whole file and nothing else.
TEST(StateFile, SaversOfTheSameFileNeverCollide) {
  testkit::TempDir dir;
  const std::string path = dir.Join("state.json");
  // A directory sits at the fixed temporary name, so a saver that used that name could not create
  // its file there. Every save succeeding shows that each temporary name is distinct.
  ASSERT_EQ(mkdir(dir.Join(".state.json.tmp").c_str(), 0700), 0);
  std::atomic<int> failures{0};
  std::vector<std::thread> savers;
  // Four threads make fifty saves each of the same state, so many renames race for one path.
  for (int t = 0; t < 4; ++t) {
    savers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (base::Error e = saveStateFile(path, Sample())) {
          ADD_FAILURE() << e.Text();
          // The counter is atomic because all four threads may add to it.
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : savers) t.join();
  EXPECT_EQ(failures.load(), 0);
  base::Result<agentState> loaded = loadStateFile(path, kNow);
  ASSERT_TRUE(loaded.ok()) << loaded.error().Text();
  // The file left behind is whole and equal to Sample, not a mix of two writes.
  EXPECT_EQ(*loaded, Sample());
  DIR* d = opendir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  // Only the state file and the pre-made directory remain, so no saver left a temporary file.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", ".state.json.tmp", "state.json"}));
}

}  // namespace
}  // namespace pemblet::persist
