// Download and installation of a new executable.
//
// downloadUpdateBinary streams the artefact into a fresh hidden file beside
// the target (".pemblet-update-<random>"), hashing it on the way;
// replaceExecutable (update/swap.h) swaps that file in under the target's
// name, keeping the old file as "<target>.old" until the swap has
// succeeded. Both run in the calling thread and take no locks.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/http.h"
#include "port/port.h"
#include "update/file_system.h"
#include "update/swap.h"

namespace pemblet::update {

// The largest artefact accepted: 128 MiB.
inline constexpr int64_t kMaxArtefactSize = int64_t{128} << 20;
// The prefix of the temporary file's name.
inline constexpr char kTempPrefix[] = ".pemblet-update-";

struct DownloadedFile {
  std::string path;    // the temporary file, now owned by the caller
  std::string digest;  // SHA-256 of its bytes, 64 lower-case hex digits
};

// Fetches `url` into a new temporary file in the directory of `target`.
// The body goes through libcurl's receive buffer to the file and to SHA-256
// in one pass; more than kMaxArtefactSize bytes is "更新文件过大". The file
// is flushed to stable storage, closed and given newFileMode. On error no
// file is left behind. Errors: transport and body failures unchanged;
// "HTTP <code>" for a final status other than 200 (no file created);
// "无法在安装目录创建临时文件: %w".
base::Result<DownloadedFile> downloadUpdateBinary(const base::Context& ctx,
                                                  const base::http::Client& client,
                                                  const std::string& url,
                                                  const std::string& target,
                                                  FileSystem& fs);

}  // namespace pemblet::update
