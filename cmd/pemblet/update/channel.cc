#include "update/channel.h"

#include <vector>

#include "base/text.h"
#include "build_info/version.h"

namespace pemblet::update {

namespace {

// The line reader holds at most this many bytes of one line with its end.
constexpr size_t kMaxLine = 65536;

}  // namespace

std::string updateBaseURL(std::string_view origin) {
  return std::string(origin) + "/downloads/pemblet/latest";
}

std::string updaterUserAgent() { return "pemblet-updater/" + std::string(version); }

base::Result<std::string> updateBinaryName(std::string_view platform, std::string_view arch) {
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
  req.body_limit = limit < 0 ? 0 : static_cast<size_t>(limit);
  req.accept_body = [](int status) { return status == 200; };
  base::Result<base::http::Response> resp = client.Do(ctx, req);
  if (!resp.ok()) return resp.error();
  if (resp->status != 200) return base::Error::New("HTTP " + std::to_string(resp->status));
  if (resp->body_error) return resp->body_error;
  if (resp->too_large) return base::Error::New("响应内容过大");
  return std::move(resp->body);
}

std::optional<std::string> publishedVersion(std::string_view text) {
  std::string_view v = base::TrimSpace(text);
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  if (v.empty() || v.find_first_of(" \t\r\n/\\") != std::string_view::npos) return std::nullopt;
  return std::string(v);
}

base::Result<std::string> checksumForBinary(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const size_t nl = list.find('\n');
    std::string_view line = list.substr(0, nl);
    if (line.size() >= kMaxLine) {
      return base::Error::New("校验文件的行过长（超过 " + std::to_string(kMaxLine) + " 字节）");
    }
    list.remove_prefix(nl == std::string_view::npos ? list.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::vector<std::string_view> fields = base::SplitFields(line);
    if (fields.size() != 2) continue;
    std::string_view file = fields[1];
    if (!file.empty() && file.front() == '*') file.remove_prefix(1);
    if (file != name) continue;

    const std::string digest = base::ToLowerAscii(fields[0]);
    bool valid = digest.size() == 64;
    for (char c : digest) valid = valid && base::HexDigitValue(c) >= 0;
    if (!valid) return base::Error::New(std::string(name) + " 的 SHA-256 无效");
    return digest;
  }
  return base::Error::New("找不到 " + std::string(name) + " 的 SHA-256");
}

}  // namespace pemblet::update
