/*
 * Tests the metrics text: label escaping case by case, that each expected sample line and every
 * family's HELP and TYPE lines are present, and, when promtool is installed, that it accepts files
 * written with awkward check names. Figures builds the shared input: one named http check whose
 * health is chosen by the caller, a healthy disk check, a cycle end and length, three counted
 * notices and a version.
 */
#include "persist/metrics_file.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testkit/process.h"
#include "testkit/temp_files.h"

namespace pemblet::persist {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPromtool = "/usr/bin/promtool";

agentFigures Figures(std::string name, bool healthy) {
  agentFigures f;
  // An unhealthy check gets alerting true and two consecutive failures, a healthy one neither;
  // 1234ms is expected as 1.234 seconds.
  f.Checks.push_back({std::move(name), "http", healthy, 1234ms, !healthy, healthy ? 0 : 2});
  f.Checks.push_back({"disk", "disk", true, 0ms, false, 0});
  // 1797500000250 ms is expected as exactly 1797500000.25, which tests that Seconds keeps the
  // fraction apart.
  f.CycleEnd = base::WallTime(std::chrono::milliseconds(1797500000250));
  f.CycleTook = 1500ms;
  // One failure sent, one failure failed and one recovery sent; reminder stays at zero, so its
  // sent line reads 0.
  f.Notices.count("failure", true);
  f.Notices.count("failure", false);
  f.Notices.count("recovery", true);
  f.Version = "0.4.0";
  return f;
}

TEST(MetricsFile, EscapesOnlyWhatTheFormatAsksFor) {
  // Tab and carriage return pass through unchanged, CJK and other valid UTF-8 is kept, and each
  // invalid byte becomes the three-byte encoding of U+FFFD.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"a\nb", "a\\nb"},
      {"tab\there\r", "tab\there\r"},
      {"网站 ✓", "网站 ✓"},
      {"bad\xff\xc3", "bad\xef\xbf\xbd\xef\xbf\xbd"},
      {"\\n", "\\\\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeLabelValue(c.in), c.out) << c.in;
}

TEST(MetricsFile, WritesEverySeriesWithHelpAndType) {
  const std::string text = formatMetrics(Figures("web", false));
  const std::string expected_samples[] = {
      "pemblet_check_healthy{check=\"web\",type=\"http\"} 0\n",
      "pemblet_check_healthy{check=\"disk\",type=\"disk\"} 1\n",
      "pemblet_check_duration_seconds{check=\"web\",type=\"http\"} 1.234\n",
      "pemblet_check_duration_seconds{check=\"disk\",type=\"disk\"} 0\n",
      "pemblet_check_alerting{check=\"web\",type=\"http\"} 1\n",
      "pemblet_check_consecutive_failures{check=\"web\",type=\"http\"} 2\n",
      "pemblet_last_cycle_timestamp_seconds 1797500000.25\n",
      "pemblet_last_cycle_duration_seconds 1.5\n",
      "pemblet_notices_total{transition=\"failure\",result=\"sent\"} 1\n",
      "pemblet_notices_total{transition=\"failure\",result=\"failed\"} 1\n",
      "pemblet_notices_total{transition=\"reminder\",result=\"sent\"} 0\n",
      "pemblet_notices_total{transition=\"recovery\",result=\"sent\"} 1\n",
      "pemblet_build_info{version=\"0.4.0\"} 1\n",
  };
  // find checks only that each line occurs somewhere, not the order; the whole text is printed
  // when one is missing.
  for (const std::string& s : expected_samples) EXPECT_NE(text.find(s), std::string::npos) << s << text;
  const struct {
    const char* name;
    const char* type;
  } families[] = {
      {"pemblet_check_healthy", "gauge"},
      {"pemblet_check_duration_seconds", "gauge"},
      {"pemblet_check_alerting", "gauge"},
      {"pemblet_check_consecutive_failures", "gauge"},
      {"pemblet_last_cycle_timestamp_seconds", "gauge"},
      {"pemblet_last_cycle_duration_seconds", "gauge"},
      {"pemblet_notices_total", "counter"},
      {"pemblet_build_info", "gauge"},
  };
  for (const auto& f : families) {
    EXPECT_NE(text.find(std::string("# HELP ") + f.name + " "), std::string::npos) << f.name;
    // The TYPE search includes the line feed, so the type must be the last thing on its line.
    EXPECT_NE(text.find(std::string("# TYPE ") + f.name + " " + f.type + "\n"), std::string::npos)
        << f.name;
  }
}

// promtool reads the file as Prometheus would, with hostile check names.
TEST(MetricsFile, PromtoolAcceptsTheFile) {
  // The test is skipped, not failed, where promtool is absent.
  if (access(kPromtool, X_OK) != 0) GTEST_SKIP() << kPromtool << " is not installed (Debian: prometheus)";
  testkit::TempDir dir;
  // The names cover quotes, backslashes, a line feed, non-ASCII text and the empty string.
  const std::string names[] = {"web", "say \"hi\"", "back\\slash\\", "two\nlines",
                               "网站健康 — ✓ é", "all \"\\\n\" of them", ""};
  for (const std::string& name : names) {
    // The same path is used on every pass, so each write after the first replaces an existing
    // file.
    const std::string path = dir.Join("pemblet.prom");
    // name.size() % 2 alternates healthy and unhealthy, so both alerting values get written; an
    // empty Error means success.
    ASSERT_FALSE(writeMetricsFile(path, Figures(name, name.size() % 2 == 0)));
    // The file reaches promtool on standard input through sh, with its path in single quotes.
    const testkit::RunResult r =
        testkit::Run({"sh", "-c", std::string(kPromtool) + " check metrics < '" + path + "'"},
                     testkit::BaseEnv());
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err << *testkit::ReadFile(path);
    // Any output at all fails the case, so promtool's warnings count as well as its errors.
    EXPECT_EQ(r.out + r.err, "") << name;
  }
}

}  // namespace
}  // namespace pemblet::persist
