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

Outcome RunConfig(const std::vector<std::string>& args) {
  cli::Input in("");
  cli::Output out;
  cli::Output err;
  const int status = runConfigCommand(args, in, out, err);
  return {status, out.str(), err.str()};
}

const char kUsageLine[] = "用法：pemblet config example | pemblet config validate --config FILE\n";
const char kValidateUsage[] =
    "Usage of config validate:\n"
    "  -config string\n"
    "    \t监控配置文件 (default \"pemblet-agent.json\")\n";

TEST(ConfigCommand, ExamplePrintsTheSampleAndALineBreak) {
  const Outcome r = RunConfig({"example"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kSampleMonitorConfig) + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(kSampleMonitorConfig.size(), 1104u);
  EXPECT_EQ(kSampleMonitorConfig.back(), '}');
}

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
  return testkit::Run({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" config " + args, "sh", dir,
                       testkit::PembletBinary()},
                      testkit::BaseEnv());
}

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
