/*
 * Gives the release channel's addresses, artefact names and User-Agent, fetches its small text
 * files under a byte bound and reads the version file. updateBaseURL and updateBinaryName build
 * the URLs that fetchUpdateText reads, and publishedVersion then parses the text it returns.
 */
#include "update/channel.h"

#include "base/text.h"
#include "build_info/version.h"

namespace pemblet::update {

std::string updateBaseURL(std::string_view origin) {
  return std::string(origin) + "/downloads/pemblet/latest";
}

std::string updaterUserAgent() { return "pemblet-updater/" + std::string(version); }

base::Result<std::string> updateBinaryName(std::string_view platform, std::string_view arch) {
  // Matching is exact and case-sensitive, so "Linux" or "windows"/"arm64" fall through to the
  // error below.
  if ((platform == "linux" || platform == "darwin") && (arch == "amd64" || arch == "arm64")) {
    return "pemblet-" + std::string(platform) + "-" + std::string(arch);
  }
  if (platform == "windows" && arch == "amd64") return std::string("pemblet-windows-amd64.exe");
  return base::Error::New("当前平台暂不支持自动更新：" + std::string(platform) + "/" +
                          std::string(arch));
}

base::Result<std::string> fetchUpdateText(const base::Context& ctx,
                                          const base::http::Client& client,
                                          const std::string& url, int64_t limit) {
  base::http::Request req;
  req.method = "GET";
  req.url = url;
  req.headers.push_back({"User-Agent", updaterUserAgent()});
  // A negative limit is clamped to 0, so only an empty body can pass the size check.
  req.body_limit = limit < 0 ? 0 : static_cast<size_t>(limit);
  // Bodies of other statuses are not read, so a non-200 reply costs no body transfer and reports
  // only its code.
  req.accept_body = [](int status) { return status == 200; };
  base::Result<base::http::Response> resp = client.Do(ctx, req);
  if (!resp.ok()) return resp.error();
  // The status is checked before body_error and too_large, so a non-200 reply always yields "HTTP
  // <code>", whatever happened to its body.
  if (resp->status != 200) return base::Error::New("HTTP " + std::to_string(resp->status));
  if (resp->body_error) return resp->body_error;
  if (resp->too_large) return base::Error::New("响应内容过大");
  return std::move(resp->body);
}

std::optional<std::string> publishedVersion(std::string_view text) {
  std::string_view v = base::TrimSpace(text);
  // Only one 'v' goes, and only after trimming: "vv0.5.0" gives "v0.5.0", while "v 0.5.0" leaves "
  // 0.5.0" and is refused by the next check.
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  if (v.empty() || v.find_first_of(" \t\r\n/\\") != std::string_view::npos) return std::nullopt;
  return std::string(v);
}

}  // namespace pemblet::update
