// The HTTP probe: one GET, its status judged.
#include <optional>
#include <string>
#include <utility>

#include "build_info/version.h"
#include "monitor/http_tls.h"
#include "monitor/probes.h"
#include "net/url.h"

namespace pemblet::monitor {
namespace {

// The verdict on the reply (or on its absence).
base::Result<std::string> judgeReply(const checkConfig& check,
                                     const base::Result<base::http::Response>& resp) {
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
}  // namespace

std::string monitorUserAgent() { return "pemblet-monitor/" + std::string(version); }

void addHTTPCheck(base::http::Batch& batch, const base::Context& ctx, const checkConfig& check,
                  std::function<void(base::Result<std::string>)> done) {
  // A target that is not a URL is reported as the parser says, unprefixed.
  if (auto url = base::http::ParseURL(check.Target); !url.ok()) return done(url.error());
  base::http::Request req;
  req.method = "GET";
  req.url = check.Target;
  req.headers.push_back({"User-Agent", monitorUserAgent()});
  req.accept_body = [](int) { return false; };  // the status is all we judge
  req.receive_buffer = 1024;                     // and only a head is read
  req.tls_setup = refuseCommonNameOnly();
  batch.Add(base::http::Client(check.Timeout.value), ctx, std::move(req),
            [&check, done = std::move(done)](base::Result<base::http::Response> resp) {
              done(judgeReply(check, resp));
            });
}

base::Result<std::string> checkHTTP(const base::Context& ctx, const checkConfig& check) {
  std::optional<base::Result<std::string>> out;
  base::http::Batch batch;
  addHTTPCheck(batch, ctx, check, [&out](base::Result<std::string> r) { out.emplace(std::move(r)); });
  batch.Run();
  return std::move(*out);
}

}  // namespace pemblet::monitor
