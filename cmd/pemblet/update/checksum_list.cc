/*
 * Finds one artefact's SHA-256 in the checksum list text by walking it line by line as views,
 * without copying lines. Each line is length-checked, stripped of a trailing CR and split into
 * fields. The first two-field line naming the artefact decides the outcome, valid digest or not.
 */
#include "update/checksum_list.h"

#include <vector>

#include "base/text.h"

namespace pemblet::update {

namespace {

// The line reader holds at most this many bytes of one line with its end.
constexpr size_t kMaxLine = 65536;

}  // namespace

base::Result<std::string> checksumForBinary(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const size_t nl = list.find('\n');
    std::string_view line = list.substr(0, nl);
    // The length is taken before the CR is removed, so 65535 bytes followed by CRLF already count
    // as too long.
    if (line.size() >= kMaxLine) {
      return base::Error::New("校验文件的行过长（超过 " + std::to_string(kMaxLine) + " 字节）");
    }
    // An unterminated last line consumes the rest of the list, which ends the loop.
    list.remove_prefix(nl == std::string_view::npos ? list.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::vector<std::string_view> fields = base::SplitFields(line);
    // Blank lines, comment lines and lines with extra fields are skipped rather than treated as
    // errors.
    if (fields.size() != 2) continue;
    std::string_view file = fields[1];
    // One leading '*' (the binary-mode marker) is dropped, so "**name" still does not match.
    if (!file.empty() && file.front() == '*') file.remove_prefix(1);
    if (file != name) continue;

    const std::string digest = base::ToLowerAscii(fields[0]);
    bool valid = digest.size() == 64;
    // An upper-case digest passes because of the lowering above. A 65-digit value fails the size
    // test even when every character is hex.
    for (char c : digest) valid = valid && base::HexDigitValue(c) >= 0;
    if (!valid) return base::Error::New(std::string(name) + " 的 SHA-256 无效");
    return digest;
  }
  return base::Error::New("找不到 " + std::string(name) + " 的 SHA-256");
}

}  // namespace pemblet::update
