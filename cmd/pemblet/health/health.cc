#include "health/health.h"

#include <memory>

#include "base/json_writer.h"
#include "base/text.h"
#include "build_info/version.h"
#include "cli/env.h"
#include "cli/exit_status.h"
#include "cli/flags.h"
#include "cli/print_error.h"
#include "cli/result.h"
#include "cli/streams.h"
#include "quilla/client.h"
#include "quilla_bridge.h"

namespace pemblet {

int runHealth(const std::vector<std::string>& args, cli::Input& /*in*/, cli::Output& out,
              cli::Output& err) {
  std::string apiURL;
  base::Duration timeout{};
  bool json = false;
  cli::FlagSet flags("health", "用法：pemblet health [选项]", err);
  flags.URL("api-url", &apiURL, envOr("PEMBLET_API_URL", quilla::DefaultServiceOrigin()),
               "佩布列 API 地址");
  flags.Duration("timeout", &timeout, 5 * base::kSecond, "健康检查超时时间");
  flags.Bool("json", &json, false, "输出 JSON");
  switch (flags.Parse(args)) {
    case cli::FlagSet::Outcome::kHelp: return kExitOK;
    case cli::FlagSet::Outcome::kError: return kExitUsage;
    case cli::FlagSet::Outcome::kOk: break;
  }
  if (!flags.Args().empty() || timeout <= base::Duration::zero()) {
    err << "health 参数无效\n";
    return kExitUsage;
  }
  // The key is not needed (and not read): none is sent.
  quilla::Result<quilla::Client> client = quilla::NewClient(
      "", {quilla::WithBaseURL(apiURL),
           quilla::WithHTTPClient(std::make_shared<const quilla::HTTPClient>(timeout)),
           quilla::WithMaxRetries(1),
           quilla::WithUserAgent("pemblet-cli/" + std::string(version))});
  if (!client.ok()) {
    err << client.error().Text() << "\n";
    return kExitUsage;
  }
  auto [ctx, cancel] = quilla::WithTimeout(quilla::Context::Background(), timeout);
  quilla::Result<quilla::HealthResult> res = client->Health(ctx);
  if (!res.ok()) {
    printError(err, quilla::bridge::ToBase(res.error()));
    return kExitFailed;
  }
  if (!json) {
    // The status is the service's text: shown with controls escaped.
    out << "服务状态：" << base::TerminalSafe(res->Status) << "\n";
    return kExitOK;
  }
  std::string line;
  base::json::ObjectWriter(line).String("status", res->Status).Close();
  // Like send, a result that cannot be written is a failure.
  return writeResultLine(out, err, std::move(line));
}

}  // namespace pemblet
