/*
 * Tests restartSystemdMonitor against fake systemctl scripts. The FakeSystemctl fixture points
 * PATH at a temporary directory that holds only the script, so the PATH lookup finds the fake or
 * nothing; PATH is restored after each test.
 */
#include "update/restart.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "testkit/temp_files.h"
#include "update/testing/installation.h"

namespace pemblet::update {
namespace {

// Puts a fake systemctl (a shell script, or nothing) alone on PATH for the
// length of a test.
class FakeSystemctl : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  // Read when the fixture is built, before SetUp replaces PATH; an unset PATH comes back as empty.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  void SetUp() override { ::setenv("PATH", dir.path().c_str(), 1); }
  void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }
  void Script(const std::string& body) {
    // Mode 0755 makes the script executable, so the spawn can run it.
    testing::Installation::Write(dir.Join("systemctl"), "#!/bin/sh\n" + body + "\n", 0755);
  }
};

TEST_F(FakeSystemctl, Cases) {
  struct Case {
    const char* script;  // nullptr: no systemctl at all
    const char* want;    // the error text; nullptr: success
  };
  // Leading and trailing white space is trimmed, while an inner newline and a literal %w stay as
  // written.
  const Case cases[] = {
      {"echo restarted; exit 0", nullptr},
      {"echo 'Failed to restart pemblet-agent.service: Unit not found.' >&2; exit 5",
       "Failed to restart pemblet-agent.service: Unit not found.: exit status 5"},
      {"echo '  out'; echo 'err %w  ' >&2; exit 1", "out\nerr %w: exit status 1"},
      {"printf ' \\n\\t \\n'; exit 4", "exit status 4"},
      {"kill -KILL $$", "signal: Killed"},
      {nullptr, "run systemctl: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script ? c.script : "missing");
    ::unlink(dir.Join("systemctl").c_str());
    if (c.script) Script(c.script);
    base::Error err = restartSystemdMonitor();
    if (!c.want) {
      EXPECT_FALSE(err) << err.Text();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.want);
  }
}

TEST_F(FakeSystemctl, ArgumentsAndNoInput) {
  const std::string seen = dir.Join("seen");
  // Records the arguments separated by '|', then appends whatever cat reads from standard input;
  // with /dev/null as input, nothing is appended.
  Script("printf '%s|' \"$@\" > " + seen + "; /bin/cat >> " + seen);
  ASSERT_FALSE(restartSystemdMonitor());
  EXPECT_EQ(testkit::ReadFile(seen).value_or(""), "restart|pemblet-agent|");
}

TEST_F(FakeSystemctl, FailureStaysReachable) {
  Script("echo nope; exit 2");
  base::Error err = restartSystemdMonitor();
  ASSERT_TRUE(err);
  ASSERT_EQ(err.Causes().size(), 1u);
  // The cause is the bare status, without the output prefix.
  EXPECT_EQ(err.Causes()[0].Text(), "exit status 2");
}

}  // namespace
}  // namespace pemblet::update
