// The pemblet executable's entry: subcommand selection, the top-level help,
// the version and the exit statuses, checked on a real child process.
#include "entry/dispatch.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "build_info/version.h"
#include "testkit/peers.h"
#include "testkit/process.h"
#include "testkit/temp_files.h"

namespace pemblet {
namespace {

// The top-level help, byte for byte, with the line break that ends it.
constexpr std::string_view kHelp =
    "佩布列命令行工具\n"
    "\n"
    "用法：\n"
    "  pemblet send       发送消息\n"
    "  pemblet health     检查服务状态\n"
    "  pemblet check      执行一次运维巡检\n"
    "  pemblet watch      持续监控并发送故障/恢复通知\n"
    "  pemblet config     生成或校验监控配置\n"
    "  pemblet update     检查并安装 CLI 更新\n"
    "  pemblet version    显示版本\n"
    "\n"
    "环境变量：\n"
    "  PEMBLET_API_KEY    接入密钥（send、watch、check --notify 必需）\n"
    "  PEMBLET_API_URL    API 地址\n"
    "  PEMBLET_RECIPIENT  默认接收方佩布列号\n";

// Runs the executable with `args` and an environment that would send any
// network traffic to a closed loopback port.
testkit::RunResult RunPemblet(const std::vector<std::string>& args) {
  testkit::Env env = testkit::BaseEnv();
  testkit::RefusedPort refused;
  env["PEMBLET_API_URL"] = refused.URL();
  std::vector<std::string> argv{testkit::PembletBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  testkit::RunResult r = testkit::Run(argv, env, "", std::chrono::seconds(30));
  EXPECT_FALSE(r.timed_out);
  return r;
}

struct Case {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

std::string Unknown(const std::string& typed) {
  return "未知命令：" + typed + "\n\n" + std::string(kHelp);
}

std::vector<Case> Cases() {
  const std::string versionLine = "pemblet " + std::string(version) + "\n";
  return {
      {"NoArguments", {}, 2, "", std::string(kHelp)},
      {"Help", {"help"}, 0, std::string(kHelp), ""},
      {"DashH", {"-h"}, 0, std::string(kHelp), ""},
      {"DashDashHelp", {"--help"}, 0, std::string(kHelp), ""},
      // The words after a help request are ignored: still the top help.
      {"HelpSend", {"help", "send"}, 0, std::string(kHelp), ""},
      {"DashHHealthJunk", {"-h", "health", "--bogus"}, 0, std::string(kHelp), ""},
      {"Version", {"version"}, 0, versionLine, ""},
      {"VersionIgnoresTheRest", {"version", "--json", "extra"}, 0, versionLine, ""},
      // Anything else is an unknown subcommand, shown as typed.
      {"EmptyFirstArgument", {""}, 2, "", Unknown("")},
      {"SingleDashHelp", {"-help"}, 2, "", Unknown("-help")},
      {"DashDashVersion", {"--version"}, 2, "", Unknown("--version")},
      {"DashV", {"-v"}, 2, "", Unknown("-v")},
      {"CapitalisedSend", {"Send"}, 2, "", Unknown("Send")},
      {"UpperCaseHelp", {"HELP"}, 2, "", Unknown("HELP")},
      {"PaddedSend", {" send"}, 2, "", Unknown(" send")},
      {"SendWithTrailingSpace", {"send "}, 2, "", Unknown("send ")},
      {"UnknownWithOptions", {"deliver", "--to", "1234567890"}, 2, "", Unknown("deliver")},
      {"ChineseWord", {"发送"}, 2, "", Unknown("发送")},
      // Only the first argument selects: a known word later does not count.
      {"KnownWordSecond", {"nope", "version"}, 2, "", Unknown("nope")},
  };
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DispatchTest : public testing::TestWithParam<Case> {};

TEST_P(DispatchTest, ExactOutputAndStatus) {
  const Case& c = GetParam();
  testkit::RunResult r = RunPemblet(c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Entry, DispatchTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& p) { return p.param.name; });

// The entry hands the subcommand's own status through: a send without a
// key is a set-up error, a health check against a closed port a failure.
TEST(DispatchStatus, SubcommandStatusBecomesExitStatus) {
  testkit::RunResult send = RunPemblet({"send", "--to", "1234567890"});
  EXPECT_EQ(send.status, 2);
  EXPECT_EQ(send.out, "");
  EXPECT_EQ(send.err, "缺少 PEMBLET_API_KEY 环境变量\n");

  testkit::RunResult health = RunPemblet({"health"});
  EXPECT_EQ(health.status, 1);
  EXPECT_EQ(health.out, "");
  EXPECT_EQ(health.err.rfind("quilla: request failed: ", 0), 0u) << health.err;
}

// In-process: run() writes only to the streams it is given.
TEST(DispatchInProcess, WritesOnlyToGivenStreams) {
  struct InProcessCase {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const std::vector<InProcessCase> cases = {
      {{}, 2, "", std::string(kHelp)},
      {{"--help"}, 0, std::string(kHelp), ""},
      {{"version"}, 0, "pemblet " + std::string(version) + "\n", ""},
      {{"x"}, 2, "", Unknown("x")},
  };
  for (const InProcessCase& c : cases) {
    cli::Input in("");
    cli::Output out, err;
    EXPECT_EQ(run(c.args, in, out, err), c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

// A text result that cannot be written (a full disk, a closed pipe) is a
// failure, as a JSON one is: the reason on standard error and status 1.
TEST(DispatchStreams, TextResultsThatCannotBeWritten) {
  testkit::TempDir dir;
  testkit::RunResult example = RunPemblet({"config", "example"});
  ASSERT_EQ(example.status, 0) << example.err;
  dir.WriteFile("agent.json", example.out);
  const std::vector<std::vector<std::string>> cases = {
      {"version"},
      {"config", "example"},
      {"config", "validate", "--config", dir.path() + "/agent.json"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" > /dev/full", "sh",
                                     testkit::PembletBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::RunResult r = testkit::Run(argv, testkit::BaseEnv());
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "输出结果失败：write /dev/stdout: No space left on device\n") << args[0];
  }
}

}  // namespace
}  // namespace pemblet
