// The HTTP probe: one GET, its status judged.
#include <string>

#include "base/http.h"
#include "cli/version.h"
#include "monitor/probes.h"

namespace pemblet::monitor {

std::string monitorUserAgent() { return "pemblet-monitor/" + std::string(version); }

base::Result<std::string> checkHTTP(const base::Context& ctx, const checkConfig& check) {
  // A target that is not a URL is reported as the parser says, unprefixed.
  if (auto url = base::http::ParseURL(check.Target); !url.ok()) return url.error();
  base::http::Request req;
  req.method = "GET";
  req.url = check.Target;
  req.headers.push_back({"User-Agent", monitorUserAgent()});
  req.accept_body = [](int) { return false; };  // the status is all we judge
  req.receive_buffer = 1024;                     // and only a head is read
  const base::http::Client client(check.Timeout.value);
  auto resp = client.Do(ctx, req);
  if (!resp.ok()) return base::Error::Wrap("HTTP 请求失败: %w", resp.error());
  const int status = resp->status;
  const std::string got = "HTTP " + std::to_string(status);
  if (check.ExpectedStatus > 0) {
    if (status != check.ExpectedStatus) {
      return base::Error::New(got + "，预期 " + std::to_string(check.ExpectedStatus));
    }
  } else if (status < 200 || status > 399) {
    return base::Error::New(got);
  }
  return got;
}

}  // namespace pemblet::monitor
