// The release channel's two text files: the checksum list reader and the
// version rule must never crash, and what they accept keeps their rules.
//
// The input's first line is the artefact name to look up, the rest the
// checksum list; the whole input is also a version file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "update/channel.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto v = pemblet::update::publishedVersion(text)) {
    Check(!v->empty());
    Check(v->find_first_of(" \t\r\n/\\") == std::string::npos);
    // The result is what follows the trimmed text's one leading "v".
    std::string_view trimmed = base::TrimSpace(text);
    if (!trimmed.empty() && trimmed.front() == 'v') trimmed.remove_prefix(1);
    Check(trimmed == *v);
  }

  const size_t nl = text.find('\n');
  const std::string_view name = nl == std::string_view::npos ? "pemblet-linux-amd64" : text.substr(0, nl);
  const std::string_view list = nl == std::string_view::npos ? text : text.substr(nl + 1);
  for (std::string_view n : {name, std::string_view("pemblet-linux-amd64")}) {
    base::Result<std::string> digest = pemblet::update::checksumForBinary(list, n);
    if (!digest.ok()) continue;
    Check(digest->size() == 64);
    for (char c : *digest) Check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    Check(base::ToLowerAscii(list).find(*digest) != std::string::npos);
  }
  return 0;
}
