/*
 * Exercises agentFileSettings and agentFiles against real files in temporary directories. The
 * tests cover how the paths are derived, which saved states load puts back, the warnings for
 * unusable files, the metrics written, start's refusals and lock, and how checks cut short or
 * failing repeatedly are kept. Each test reads back what was written, through loadStateFile or the
 * metrics text, rather than looking at internals.
 */
#include "persist/agent_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "persist/state_file.h"
#include "testkit/temp_files.h"

namespace pemblet::persist {
namespace {

using namespace std::chrono_literals;

TEST(AgentFileSettings, TheStateDirectoryOfEitherSettingAndTheMetricsFile) {
  const struct {
    std::string pemblet, systemd, metrics;
    agentFileSettings want;
  } cases[] = {
      {"", "", "", {"", ""}},
      {"", "/var/lib/pemblet", "", {"/var/lib/pemblet/state.json", ""}},
      {"", "/var/lib/pemblet:/var/lib/other", "", {"/var/lib/pemblet/state.json", ""}},
      {"/srv/state/", "/var/lib/pemblet", "/m/p.prom", {"/srv/state/state.json", "/m/p.prom"}},
      {"", "", "/m/p.prom", {"", "/m/p.prom"}},
  };
  // The cases cover neither setting, the systemd list whose first entry is used, PEMBLET_STATE_DIR
  // winning over it with its trailing slash not doubled, and a metrics file alone.
  for (const auto& c : cases) {
    const agentFileSettings got = agentFileSettings::from(c.pemblet, c.systemd, c.metrics);
    EXPECT_EQ(got.StateFile, c.want.StateFile) << c.pemblet << "|" << c.systemd;
    EXPECT_EQ(got.MetricsFile, c.want.MetricsFile);
  }
}

monitor::checkConfig Check(std::string name, std::string type, std::string target) {
  monitor::checkConfig c;
  c.Name = std::move(name);
  c.Type = std::move(type);
  (c.Type == "file" || c.Type == "disk" ? c.Path : c.Target) = std::move(target);
  return c;
}

struct Agent {
  testkit::TempDir dir;
  monitor::monitorConfig config;
  cli::Output err;
  // settings is declared after dir, so dir is already constructed when Join builds the two paths:
  // members are initialized in declaration order.
  agentFileSettings settings{dir.Join("state.json"), dir.Join("pemblet.prom")};
};

TEST(AgentFiles, TakesBackTheStatesOfUnchangedChecksOnly) {
  Agent a;
  a.config.Checks = {Check("web", "http", "http://127.0.0.1:1/"), Check("db", "tcp", "127.0.0.1:2"),
                     Check("log", "file", "/var/log/x")};
  // A wall time an hour back and a steady time of 100h, while the second run's clock below reads
  // 5s. The restored alert time must still come out an hour old on the new clock.
  const monitor::MonitorTime before{base::WallClock::now() - 1h, base::TimePoint(100h)};
  std::map<std::string, monitor::checkState> states;
  for (const auto& c : a.config.Checks) {
    monitor::checkState s;
    s.Failing = true;
    s.ConsecutiveFailure = 5;
    s.FailedAt = s.LastAlertAt = before;
    states[c.Name] = s;
  }
  {
    // The first agent is never started, so it takes no lock, and it is destroyed before the second
    // one is made.
    agentFiles files(a.settings, a.config, a.err);
    files.countNotice("failure", true);
    files.countNotice("recovery", false);
    // With no results, every check's state is saved as given in `states`.
    files.cycleDone({}, states, before, before);
  }
  EXPECT_EQ(a.err.str(), "");

  // Started again with "db" pointed elsewhere and "log" gone.
  monitor::monitorConfig changed;
  // web is unchanged, db gets a new target, log is removed, and new is added.
  changed.Checks = {Check("web", "http", "http://127.0.0.1:1/"), Check("db", "tcp", "127.0.0.1:3"),
                    Check("new", "load", "")};
  std::map<std::string, monitor::checkState> back;
  // Fresh default states, which load overwrites only for checks that match.
  for (const auto& c : changed.Checks) back[c.Name] = {};
  const monitor::MonitorTime now{base::WallClock::now(), base::TimePoint(5s)};
  agentFiles files(a.settings, changed, a.err);
  files.load(back, now);
  EXPECT_EQ(a.err.str(), "");
  EXPECT_TRUE(back["web"].Failing);
  EXPECT_EQ(back["web"].ConsecutiveFailure, 5);
  // Still an hour old by wall time, although the steady clocks of the two runs differ.
  EXPECT_GE(now.Since(back["web"].LastAlertAt), base::Duration(1h));
  // db's target changed and new was never saved, so both keep the defaults given.
  EXPECT_EQ(back["db"], monitor::checkState{});
  EXPECT_EQ(back["new"], monitor::checkState{});
  // load does not add saved checks that are no longer configured.
  EXPECT_EQ(back.count("log"), 0u);

  // The counts go on from what was saved, and "log" is dropped from the file.
  files.countNotice("failure", true);
  files.cycleDone({}, back, now, now);
  base::Result<agentState> saved = loadStateFile(a.settings.StateFile, base::WallClock::now());
  ASSERT_TRUE(saved.ok()) << saved.error().Text();
  // Three entries in the changed configuration's order: new is third, and log is gone.
  ASSERT_EQ(saved->Checks.size(), 3u);
  EXPECT_EQ(saved->Checks[2].Name, "new");
  // The two sent failures, one per run, and the unsent recovery of the first run survive the
  // restart.
  EXPECT_EQ(saved->Notices.Sent[0], 2);
  EXPECT_EQ(saved->Notices.Failed[2], 1);
}

TEST(AgentFiles, AnUnusableStateFileIsOneWarningAndAFreshStart) {
  Agent a;
  a.config.Checks = {Check("web", "http", "http://127.0.0.1:1/")};
  // Cut off mid-array, so reading the file fails with a JSON error.
  a.dir.WriteFile("state.json", "{\"version\":1,\"checks\":[tru");
  std::map<std::string, monitor::checkState> states{{"web", {}}};
  agentFiles files(a.settings, a.config, a.err);
  files.load(states, monitor::MonitorTime::Now());
  // One line naming the file, then the reason; the state stays at its default.
  EXPECT_EQ(a.err.str(), "无法使用状态文件 " + a.settings.StateFile +
                             "，从头开始：状态文件不是有效的 JSON：unexpected end of JSON input\n");
  EXPECT_EQ(states["web"], monitor::checkState{});
}

TEST(AgentFiles, WritesTheMetricsAndReportsAFailingWriteOnce) {
  Agent a;
  a.config.Checks = {Check("web", "http", "http://127.0.0.1:1/")};
  monitor::checkResult r;
  r.Name = "web";
  r.Type = "http";
  r.Healthy = false;
  r.DurationMS = 250;
  std::map<std::string, monitor::checkState> states{{"web", {}}};
  states["web"].ConsecutiveFailure = 1;
  const monitor::MonitorTime start = monitor::MonitorTime::Now();
  // end is two seconds after start on both clocks, so the cycle took 2s.
  const monitor::MonitorTime end{start.wall + 2s, start.steady + 2s};

  // The directory "gone" is never created, so every write of both files fails.
  agentFileSettings missing_dir{a.dir.Join("gone/state.json"), a.dir.Join("gone/pemblet.prom")};
  agentFiles broken(missing_dir, a.config, a.err);
  // Three failing cycles give one line per file in all, because report drops repeats of the last
  // line.
  for (int i = 0; i < 3; ++i) broken.cycleDone({r}, states, start, end);
  EXPECT_EQ(a.err.str(),
            "保存状态文件失败：create temporary file in " + a.dir.Join("gone") +
                ": No such file or directory\n"
                "写入指标文件失败：create temporary file in " + a.dir.Join("gone") +
                ": No such file or directory\n");

  // A new agent: one unhealthy result of 250ms gives healthy 0, 0.25 seconds and one failure in a
  // row.
  agentFiles files(a.settings, a.config, a.err);
  files.cycleDone({r}, states, start, end);
  const std::string metrics = testkit::ReadFile(a.settings.MetricsFile).value_or("");
  EXPECT_NE(metrics.find("pemblet_check_healthy{check=\"web\",type=\"http\"} 0\n"), std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("pemblet_check_duration_seconds{check=\"web\",type=\"http\"} 0.25\n"),
            std::string::npos);
  EXPECT_NE(metrics.find("pemblet_check_consecutive_failures{check=\"web\",type=\"http\"} 1\n"),
            std::string::npos);
  // The 2s between start and end.
  EXPECT_NE(metrics.find("pemblet_last_cycle_duration_seconds 2\n"), std::string::npos);
}

// At start: a metrics path whose file is not a regular file (links
// followed), or that is the state file however written, is refused with
// the path named, and nothing is replaced or created.
TEST(AgentFiles, StartRefusesAMetricsPathThatIsNoRegularFileOrTheStateFile) {
  testkit::TempDir dir;
  // Fixtures: a FIFO, links to /dev/null and to the FIFO, the state directory, and a link to that
  // directory.
  ASSERT_EQ(mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/null", dir.Join("null.prom").c_str()), 0);
  ASSERT_EQ(symlink("fifo", dir.Join("fifo.prom").c_str()), 0);
  ASSERT_EQ(mkdir(dir.Join("state").c_str(), 0700), 0);
  ASSERT_EQ(symlink("state", dir.Join("state-link").c_str()), 0);
  // The state file does not exist yet, so the clashes below must be found by path or by directory
  // identity.
  const std::string state = dir.Join("state/state.json");
  // Not regular: a character device, a link to one, a FIFO, a link to it, and a directory.
  // Clashes: the state path itself, the same path with "./" (its directory ".../state/." is the
  // same directory), and the path through the directory link.
  const struct {
    std::string metrics, error;
  } cases[] = {
      {"/dev/null", "指标文件不是普通文件：/dev/null"},
      {dir.Join("null.prom"), "指标文件不是普通文件：" + dir.Join("null.prom")},
      {dir.Join("fifo"), "指标文件不是普通文件：" + dir.Join("fifo")},
      {dir.Join("fifo.prom"), "指标文件不是普通文件：" + dir.Join("fifo.prom")},
      {dir.path(), "指标文件不是普通文件：" + dir.path()},
      {state, "指标文件不能是状态文件：" + state},
      {dir.Join("state/./state.json"), "指标文件不能是状态文件：" + dir.Join("state/./state.json")},
      {dir.Join("state-link/state.json"), "指标文件不能是状态文件：" + dir.Join("state-link/state.json")},
  };
  monitor::monitorConfig config;
  for (const auto& c : cases) {
    cli::Output err;
    // Each case gets its own agent and error stream. start must refuse with the exact text and
    // print nothing.
    agentFiles files({state, c.metrics}, config, err);
    EXPECT_EQ(files.start(base::Context::Background()).Text(), c.error) << c.metrics;
    EXPECT_EQ(err.str(), "");
  }
  // The refusals changed nothing: the link is still a link, the FIFO is still a FIFO, and no state
  // file was created.
  struct stat st {};
  EXPECT_EQ(lstat(dir.Join("null.prom").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(stat(dir.Join("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_NE(stat(state.c_str(), &st), 0) << "nothing written";

  // The same file under a state file that exists: refused as well; a
  // regular file of another name, or none yet, is fine.
  cli::Output err;
  dir.WriteFile("state/state.json", "{}");
  // With the state file present, a hard link under another name has the same device and inode.
  ASSERT_EQ(link(state.c_str(), dir.Join("hard.prom").c_str()), 0);
  EXPECT_EQ(agentFiles({state, dir.Join("hard.prom")}, config, err).start(base::Context::Background()).Text(),
            "指标文件不能是状态文件：" + dir.Join("hard.prom"));
  dir.WriteFile("old.prom", "x");
  // Each temporary agent is destroyed at the end of its statement, which releases the lock for the
  // next one. old.prom is a regular file of another name; new.prom does not exist, and its failed
  // stat is not refused.
  EXPECT_FALSE(agentFiles({state, dir.Join("old.prom")}, config, err).start(base::Context::Background()));
  EXPECT_FALSE(agentFiles({state, dir.Join("new.prom")}, config, err).start(base::Context::Background()));
  EXPECT_EQ(err.str(), "");
}

// The state directory is locked while its agent lives: a second one is
// refused with the directory named, and takes it once the first is gone.
TEST(AgentFiles, StartLocksTheStateDirectory) {
  testkit::TempDir dir;
  monitor::monitorConfig config;
  cli::Output err;
  const agentFileSettings settings{dir.Join("state.json"), ""};
  {
    agentFiles first(settings, config, err);
    ASSERT_FALSE(first.start(base::Context::Background()));
    // The second agent is refused while the first holds the lock. Both are destroyed at the
    // closing brace, and the first one's destructor unlocks.
    agentFiles second(settings, config, err);
    EXPECT_EQ(second.start(base::Context::Background()).Text(),
              "状态目录已被另一个 pemblet watch 使用：" + dir.path());
  }
  // Once the others are gone, a new agent can take the lock.
  agentFiles third(settings, config, err);
  EXPECT_FALSE(third.start(base::Context::Background()));
  EXPECT_EQ(err.str(), "");

  // A directory that cannot be locked (here: missing) is one line, no refusal.
  agentFiles missing({dir.Join("gone/state.json"), ""}, config, err);
  EXPECT_FALSE(missing.start(base::Context::Background()));
  EXPECT_EQ(err.str(), "无法锁定状态目录 " + dir.Join("gone") + "：lock " + dir.Join("gone/watch.lock") +
                           ": No such file or directory\n");
}

// Every result from this helper is a tcp check, matching the configurations below.
monitor::checkResult Result(std::string name, bool healthy, int64_t ms, bool cut_short = false) {
  monitor::checkResult r;
  r.Name = std::move(name);
  r.Type = "tcp";
  r.Healthy = healthy;
  r.DurationMS = ms;
  r.CutShort = cut_short;
  return r;
}

// A check cut short keeps, in both files, what it had before that cycle, and
// nothing later in the run counts for it; the check that finished beside it
// counts. A run whose first cycle cuts a check short leaves the metrics
// file as the run before wrote it.
TEST(AgentFiles, ChecksCutShortKeepWhatTheyHadBefore) {
  Agent a;
  a.config.Checks = {Check("web", "tcp", "127.0.0.1:1"), Check("db", "tcp", "127.0.0.1:2")};
  const monitor::MonitorTime now = monitor::MonitorTime::Now();
  std::map<std::string, monitor::checkState> states{{"web", {}}, {"db", {}}};
  // Returns the value after one check's series and labels, up to the line end, or "none" when the
  // series is absent.
  const auto metric = [&](const std::string& series, const std::string& check) {
    const std::string text = testkit::ReadFile(a.settings.MetricsFile).value_or("");
    const std::string name = series + "{check=\"" + check + "\",type=\"tcp\"} ";
    const size_t at = text.find(name);
    return at == std::string::npos ? std::string("none")
                                   : text.substr(at + name.size(), text.find('\n', at) - at - name.size());
  };
  {
    agentFiles files(a.settings, a.config, a.err);
    // Cycle 1: web is healthy in 100ms; db is unhealthy, with its state at one failure.
    states["db"].ConsecutiveFailure = 1;
    files.cycleDone({Result("web", true, 100), Result("db", false, 5)}, states, now, now);
    // The stop: web cut short, db finished.
    states["web"].ConsecutiveFailure = 1;
    states["db"].ConsecutiveFailure = 2;
    files.cycleDone({Result("web", false, 7, true), Result("db", false, 5)}, states, now, now);
    base::Result<agentState> saved = loadStateFile(a.settings.StateFile, base::WallClock::now());
    ASSERT_TRUE(saved.ok()) << saved.error().Text();
    // web is saved as of cycle 1: no failures in its state and none in a row.
    EXPECT_EQ(saved->Checks[0].ConsecutiveFailure, 0);
    EXPECT_EQ(saved->Checks[0].UnhealthyInARow, 0);
    // db finished both cycles: 2 in its state and 2 unhealthy results in a row.
    EXPECT_EQ(saved->Checks[1].ConsecutiveFailure, 2);
    EXPECT_EQ(saved->Checks[1].UnhealthyInARow, 2);
    // web's metrics are those of cycle 1: healthy, with 100ms written as 0.1.
    EXPECT_EQ(metric("pemblet_check_healthy", "web"), "1");
    EXPECT_EQ(metric("pemblet_check_duration_seconds", "web"), "0.1");
    EXPECT_EQ(metric("pemblet_check_consecutive_failures", "web"), "0");
    EXPECT_EQ(metric("pemblet_check_consecutive_failures", "db"), "2");
    // A cycle run after the stop: web finishes now, but the stop has come.
    states["web"].ConsecutiveFailure = 2;
    files.cycleDone({Result("web", false, 3), Result("db", true, 5)}, states, now, now);
    saved = loadStateFile(a.settings.StateFile, base::WallClock::now());
    ASSERT_TRUE(saved.ok()) << saved.error().Text();
    // web stays at 0 and healthy, while db is now healthy.
    EXPECT_EQ(saved->Checks[0].ConsecutiveFailure, 0);
    EXPECT_EQ(metric("pemblet_check_healthy", "web"), "1");
    EXPECT_EQ(metric("pemblet_check_healthy", "db"), "1");
  }
  EXPECT_EQ(a.err.str(), "");

  // The next run is stopped in its first cycle, cutting web short.
  const std::string before = testkit::ReadFile(a.settings.MetricsFile).value_or("");
  std::map<std::string, monitor::checkState> back{{"web", {}}, {"db", {}}};
  agentFiles files(a.settings, a.config, a.err);
  // load restores web's state of cycle 1 and db with 0 unhealthy in a row, from its last healthy
  // result.
  files.load(back, now);
  back["web"].ConsecutiveFailure = 1;
  back["db"].ConsecutiveFailure = 1;
  // web, cut short in the run's first cycle, has no finished result, so cycleDone returns before
  // the metrics write.
  files.cycleDone({Result("web", false, 7, true), Result("db", false, 5)}, back, now, now);
  EXPECT_EQ(testkit::ReadFile(a.settings.MetricsFile).value_or(""), before);
  base::Result<agentState> saved = loadStateFile(a.settings.StateFile, base::WallClock::now());
  ASSERT_TRUE(saved.ok()) << saved.error().Text();
  // The state file is still written. web keeps its loaded state; db has 1 in a row, from the
  // loaded 0 plus one unhealthy result.
  EXPECT_EQ(saved->Checks[0].ConsecutiveFailure, 0);
  EXPECT_EQ(saved->Checks[1].ConsecutiveFailure, 1);
  EXPECT_EQ(saved->Checks[1].UnhealthyInARow, 1);
}

// The metric counts unhealthy results in a row as the checks gave them; a
// put-back alert state does not lower it.
TEST(AgentFiles, UnhealthyResultsInARowAreCountedWhateverTheStateSays) {
  Agent a;
  a.config.Checks = {Check("web", "tcp", "127.0.0.1:1")};
  const monitor::MonitorTime now = monitor::MonitorTime::Now();
  // The state as the loop leaves it when every failure notice fails.
  std::map<std::string, monitor::checkState> states{{"web", {}}};
  // The alert state stays at one failure across every cycle, as if failed notices kept it there.
  states["web"].ConsecutiveFailure = 1;
  agentFiles files(a.settings, a.config, a.err);
  // Four unhealthy results: the metric shows 4, though the state says 1.
  for (int i = 0; i < 4; ++i) files.cycleDone({Result("web", false, 1)}, states, now, now);
  EXPECT_NE(testkit::ReadFile(a.settings.MetricsFile)
                .value_or("")
                .find("pemblet_check_consecutive_failures{check=\"web\",type=\"tcp\"} 4\n"),
            std::string::npos);
  // One healthy result with a default state resets the count to 0.
  files.cycleDone({Result("web", true, 1)}, {{"web", {}}}, now, now);
  EXPECT_NE(testkit::ReadFile(a.settings.MetricsFile)
                .value_or("")
                .find("pemblet_check_consecutive_failures{check=\"web\",type=\"tcp\"} 0\n"),
            std::string::npos);
}

}  // namespace
}  // namespace pemblet::persist
