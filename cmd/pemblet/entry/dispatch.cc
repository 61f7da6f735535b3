/*
 * Picks a subcommand from a fixed table by the first argument, runs it with the remaining
 * arguments and returns its status unchanged. Help words print the top-level help on out with
 * success. No arguments or an unknown name print the help on err with the usage status. The
 * version subcommand writes its line through writeResultLine, so a failed write to out is reported
 * as a failure.
 */
#include "entry/dispatch.h"

#include <string_view>

#include "build_info/version.h"
#include "check/check.h"
#include "cli/command.h"
#include "cli/exit_status.h"
#include "cli/result.h"
#include "config/config.h"
#include "health/health.h"
#include "send/send.h"
#include "update/update_command.h"
#include "watch/watch.h"

namespace pemblet {
namespace {

int runVersion(const std::vector<std::string>& /*args*/, cli::Input& /*in*/, cli::Output& out,
               cli::Output& err) {
  return writeResultLine(out, err, "pemblet " + std::string(version));
}

// The subcommands by name. A new one is registered with one line here.
struct Entry {
  std::string_view name;
  cli::Command command;
};
// Searched in order by exact name; a name listed twice would only ever reach its first entry.
constexpr Entry kCommands[] = {
    {"send", runSend},
    {"health", runHealth},
    {"check", runCheckCommand},
    {"config", runConfigCommand},
    {"update", runUpdateCommand},
    {"watch", runWatchCommand},
    {"version", runVersion},
};

}  // namespace

void printUsage(cli::Output& os) {
  os << "佩布列命令行工具\n"
        "\n"
        "用法：\n"
        "  pemblet send       发送消息\n"
        "  pemblet health     检查服务状态\n"
        "  pemblet check      执行一次运维巡检\n"
        "  pemblet watch      持续监控并发送故障/恢复通知\n"
        "  pemblet config     生成或校验监控配置\n"
        "  pemblet update     " << update::updateCommandSummary() << "\n"
        "  pemblet version    显示版本\n"
        "\n"
        "环境变量：\n"
        "  PEMBLET_API_KEY    接入密钥（send、watch、check --notify 必需）\n"
        "  PEMBLET_API_URL    API 地址\n"
        "  PEMBLET_RECIPIENT  默认接收方佩布列号\n";
}

int run(const std::vector<std::string>& args, cli::Input& in, cli::Output& out,
        cli::Output& err) {
  if (args.empty()) {
    printUsage(err);
    return kExitUsage;
  }
  const std::string& name = args[0];
  // Only these three spellings mean help, and any words after them are ignored; -help and
  // --version fall through to the unknown-name path.
  if (name == "-h" || name == "help" || name == "--help") {
    printUsage(out);
    return kExitOK;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  for (const Entry& e : kCommands) {
    if (e.name == name) return e.command(rest, in, out, err);
  }
  err << "未知命令：" << name << "\n\n";
  printUsage(err);
  return kExitUsage;
}

}  // namespace pemblet
