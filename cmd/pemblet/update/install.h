// Download and installation of a new executable.
//
// downloadUpdateBinary streams the artefact into a fresh hidden file beside
// the target (".pemblet-update-<random>"), hashing it on the way;
// replaceExecutable swaps that file in under the target's name, keeping the
// old file as "<target>.old" until the swap has succeeded. Both run in the
// calling thread and take no locks.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/http.h"
#include "port/port.h"
#include "update/file_system.h"

namespace pemblet::update {

// The largest artefact accepted: 128 MiB.
inline constexpr int64_t kMaxArtefactSize = int64_t{128} << 20;
// The prefix of the temporary file's name.
inline constexpr char kTempPrefix[] = ".pemblet-update-";

struct DownloadedFile {
  std::string path;    // the temporary file, now owned by the caller
  std::string digest;  // SHA-256 of its bytes, 64 lower-case hex digits
};

// The new file's permission bits from the target's mode: its nine
// permission bits, with 0755 added when no execute bit is among them; 0755
// when the target cannot be examined. Set-id and sticky bits never pass.
port::FileMode newFileMode(const base::Result<port::FileMode>& target_mode);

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

// Installs `new_file` at `target`:
//   1. removes "<target>.old" left by an earlier run
//      (else "无法清理上次更新文件: %w");
//   2. makes "<target>.old" a second link to the target, or, where the file
//      system has no links, moves the target there
//      (else "无法备份当前程序: %w");
//   3. renames `new_file` over the target in one atomic step; when that
//      fails the target is the old file again and the backup is gone
//      ("无法替换当前程序: %w");
//   4. flushes the directory so that the swap survives a power cut, and
//      removes the backup (both best effort).
// At every moment the target path holds the complete old or the complete
// new file.
base::Error replaceExecutable(const std::string& target, const std::string& new_file,
                              FileSystem& fs);

}  // namespace pemblet::update
