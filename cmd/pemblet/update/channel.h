// The release channel: its address, the artefact name for each platform,
// the bounded fetch of its small text files and how the version file is
// read (update/checksum_list.h reads the checksum list, update/signature.h
// its signature).
//
// The channel is a directory on a web server:
//   <updateBaseURL>/version.txt      the latest published version
//   <updateBaseURL>/sha256sums.txt   "<sha256>  <artefact name>" lines (and
//                                    one for version.txt, which signed
//                                    builds check)
//   <updateBaseURL>/sha256sums.txt.sig  its signature, for signed builds
//   <updateBaseURL>/<artefact name>  the executable for one platform
// The functions keep no state and write nothing to disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/http.h"
#include "update/checksum_list.h"

namespace pemblet::update {

// The channel's base URL below a service origin ("https://host[:port]"):
// the origin followed by "/downloads/pemblet/latest", without a trailing
// slash. The command passes the build's default service origin.
std::string updateBaseURL(std::string_view origin);

inline constexpr int64_t kVersionFileLimit = 128;
inline constexpr int64_t kChecksumListLimit = 65536;

// The User-Agent of every channel request: "pemblet-updater/<version>".
std::string updaterUserAgent();

// The artefact name for a platform ("linux", "darwin", "windows") and an
// architecture ("amd64", "arm64"), or the error
// "当前平台暂不支持自动更新：<platform>/<arch>" for any other pair.
base::Result<std::string> updateBinaryName(std::string_view platform, std::string_view arch);

// GETs `url` and returns the body of a 200 reply unchanged. Another status
// is the error "HTTP <code>" (the body is not read); a body longer than
// `limit` is "响应内容过大" (at most limit + 1 bytes are read). Transport
// and read failures are returned unchanged.
base::Result<std::string> fetchUpdateText(const base::Context& ctx,
                                          const base::http::Client& client,
                                          const std::string& url, int64_t limit);

// The published version from the version file's text: white space trimmed
// from both ends, one leading lower-case "v" removed; nothing if the rest
// is empty or holds a space, tab, CR, LF, '/' or '\'.
std::optional<std::string> publishedVersion(std::string_view text);

}  // namespace pemblet::update
