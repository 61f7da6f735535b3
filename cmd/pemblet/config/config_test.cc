/*
 * Tests the config subcommand in two ways. In process, runConfigCommand runs with memory streams
 * and out and err are compared byte for byte. As the built executable in a child process, the
 * tests cover the default file name, the size limit and configurations with bad values. Every
 * rejected case expects status 2 and nothing on standard output.
 */
#include "config/config.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/exit_status.h"
#include "testkit/process.h"
#include "testkit/temp_files.h"

namespace pemblet {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Memory streams keep everything written, so str() holds the whole output once the command
// returns; the input stays empty because config reads nothing.
Outcome RunConfig(const std::vector<std::string>& args) {
  cli::Input in("");
  cli::Output out;
  cli::Output err;
  const int status = runConfigCommand(args, in, out, err);
  return {status, out.str(), err.str()};
}

const char kUsageLine[] = "用法：pemblet config example | pemblet config validate --config FILE\n";
// The usage block the validate flag set prints on a help request or a bad option; -config is its
// only flag, shown with its default file name.
const char kValidateUsage[] =
    "Usage of config validate:\n"
    "  -config string\n"
    "    \t监控配置文件 (default \"pemblet-agent.json\")\n";

TEST(ConfigCommand, ExamplePrintsTheSampleAndALineBreak) {
  const Outcome r = RunConfig({"example"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kSampleMonitorConfig) + "\n");
  EXPECT_EQ(r.err, "");
  // 1104 pins the sample's length exactly, so any edit to kSampleMonitorConfig must change this
  // number.
  EXPECT_EQ(kSampleMonitorConfig.size(), 1104u);
  EXPECT_EQ(kSampleMonitorConfig.back(), '}');
}

// Only an exact lower-case subcommand name counts. An empty argument, an extra word after example,
// a capitalised Validate and even -h all get the single usage line with status 2.
TEST(ConfigCommand, AnythingElseIsTheUsageLine) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"examples"}, {"example", "more"}, {"Validate"}, {"-h"}, {""},
  };
  for (const auto& args : cases) {
    const Outcome r = RunConfig(args);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsageLine);
  }
}

TEST(ConfigCommand, ValidateOptionsAndLoading) {
  testkit::TempDir dir;
  const std::string good = dir.WriteFile(
      "good.json",
      R"({"interval":"90s","checks":[{"name":"a","type":"load","max_value":1}]})");
  const std::string bad = dir.WriteFile(
      "bad.json", R"({"checks":[{"name":"a","type":"ping"}]})");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // Both -config and --config= are accepted. In the second case parsing stops at "extra", so the
  // later "-config bad" is never read and the good file validates. The interval 90s is shown as
  // 1m30s.
  const Case cases[] = {
      {{"validate", "-config", good}, 0, "配置有效：1 个检查项，间隔 1m30s\n", ""},
      {{"validate", "--config=" + good, "extra", "-config", bad},
       0, "配置有效：1 个检查项，间隔 1m30s\n", ""},
      {{"validate", "-config", bad}, 2, "", "检查项 \"a\" 使用了不支持的类型 \"ping\"\n"},
      {{"validate", "-h"}, 2, "", kValidateUsage},
      {{"validate", "-help"}, 2, "", kValidateUsage},
      {{"validate", "-nope"}, 2, "",
       std::string("flag provided but not defined: -nope\n") + kValidateUsage},
      {{"validate", "-config"}, 2, "",
       std::string("flag needs an argument: -config\n") + kValidateUsage},
  };
  for (const Case& c : cases) {
    const Outcome r = RunConfig(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
}

// The real executable in a directory of its own: the default file name is
// relative to the working directory.
testkit::RunResult RunIn(const std::string& dir, const std::string& args) {
  // The directory and binary are passed as $1 and $2 instead of being spliced into the script, so
  // paths containing spaces or quotes arrive intact; exec makes the program's status the shell's.
  return testkit::Run({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" config " + args, "sh", dir,
                       testkit::PembletBinary()},
                      testkit::BaseEnv());
}

// With no file, the default name is looked up in the working directory and reported missing. The
// printed example, saved under that name, then validates with eight checks and a 30s interval.
TEST(ConfigCommand, ExampleSavedAsTheDefaultFileValidates) {
  testkit::TempDir dir;
  testkit::RunResult missing = RunIn(dir.path(), "validate");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "读取监控配置失败: open pemblet-agent.json: No such file or directory\n");

  testkit::RunResult example = testkit::Run({testkit::PembletBinary(), "config", "example"},
                                            testkit::BaseEnv());
  ASSERT_EQ(example.status, 0) << example.err;
  dir.WriteFile("pemblet-agent.json", example.out);
  testkit::RunResult r = RunIn(dir.path(), "validate");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "配置有效：8 个检查项，间隔 30s\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace pemblet

namespace pemblet {
namespace {

// Hostile configurations through the real executable: each is refused with
// status 2 and a clear text, or shows its numbers as written.
TEST(ConfigCommand, ValidateRefusesHostileConfigurations) {
  testkit::TempDir dir;
  // Most cases start from this prefix, which opens the checks array and names the single check c;
  // each case adds the type and target or path and closes the document.
  const std::string head = R"({"checks":[{"name":"c",)";
  struct Case {
    std::string name;
    std::string doc;  // written to a file, or a path to use as it is
    std::string err;
  } cases[] = {
      {"empty TLS host", head + R"("type":"tls","target":":443","min_days":7}]})",
       "检查项 \"c\" 需要 host:port 和大于 0 的 min_days\n"},
      {"empty bracketed TLS host", head + R"("type":"tls","target":"[]:443","min_days":7}]})",
       "检查项 \"c\" 需要 host:port 和大于 0 的 min_days\n"},
      {"NUL in a file path", head + R"("type":"file","path":"/etc/hostname\u0000/x"}]})",
       "检查项 \"c\" 的 path 不能包含 NUL 字符\n"},
      {"NUL in a disk path",
       head + R"("type":"disk","path":"/\u0000/x","max_percent":90}]})",
       "检查项 \"c\" 的 path 不能包含 NUL 字符\n"},
      {"NUL in a DNS target", head + R"("type":"dns","target":"localhost\u0000.example"}]})",
       "检查项 \"c\" 的 target 不能包含 NUL 字符\n"},
      {"integer below the 64-bit range",
       R"({"failure_threshold":-9223372036854775809,"checks":[]})",
       "解析监控配置失败: json: cannot unmarshal number -9223372036854775809 into field "
       "failure_threshold of type int64\n"},
      {"integer above the 64-bit range",
       head + R"("type":"tls","target":"a:1","min_days":1234567890123456789012}]})",
       "解析监控配置失败: json: cannot unmarshal number 1234567890123456789012 into field "
       "checks[0].min_days of type int64\n"},
      {"fraction where an integer belongs", R"({"recovery_threshold":1.50,"checks":[]})",
       "解析监控配置失败: json: cannot unmarshal number 1.50 into field recovery_threshold "
       "of type int64\n"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.WriteFile("c.json", c.doc);
    testkit::RunResult r = testkit::RunPemblet("config", {"validate", "-config", path},
                                               testkit::BaseEnv());
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// A configuration is read up to 1 MiB: an endless file ends with a clear
// error instead of all the memory.
TEST(ConfigCommand, ValidateBoundsTheFileSize) {
  testkit::TempDir dir;
  std::string big = R"({"checks":[{"name":"a","type":"load","max_value":1}]})";
  // Padding with spaces keeps the JSON valid while the file grows to exactly 1048576 bytes, which
  // must still validate; one more space in beyond.json must be refused.
  big.resize(1 << 20, ' ');
  const std::string at_limit = dir.WriteFile("limit.json", big);
  const std::string beyond = dir.WriteFile("beyond.json", big + " ");
  testkit::RunResult ok =
      testkit::RunPemblet("config", {"validate", "-config", at_limit}, testkit::BaseEnv());
  EXPECT_EQ(ok.status, 0) << ok.err;
  // /dev/zero never ends, so this shows the limit stops the read rather than waiting for end of
  // file; both errors name the path as given.
  for (const std::string& path : {beyond, std::string("/dev/zero")}) {
    testkit::RunResult r =
        testkit::RunPemblet("config", {"validate", "-config", path}, testkit::BaseEnv());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "读取监控配置失败: read " + path +
                         ": 配置文件超过 1 MiB（1048576 字节）的上限\n");
  }
}

// A repeated check name that holds terminal controls and a line feed is
// shown escaped in the error, on one line.
TEST(ConfigCommand, ARepeatedHostileNameIsShownEscaped) {
  testkit::TempDir dir;
  const std::string check =
      R"({"name":"a\u001b]0;owned\u0007\r\nforged\u0085b","type":"load","max_value":1})";
  const std::string path =
      dir.WriteFile("dup.json", R"({"checks":[)" + check + "," + check + "]}");
  const testkit::RunResult r =
      testkit::RunPemblet("config", {"validate", "-config", path}, testkit::BaseEnv());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "检查项名称重复: a\\x1b]0;owned\\a\\r\\nforged\\u0085b\n");
}

}  // namespace
}  // namespace pemblet
