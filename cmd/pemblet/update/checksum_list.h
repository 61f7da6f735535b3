// The checksum list of the release channel ("<sha256>  <artefact name>"
// lines), read without fetching anything. The function keeps no state and
// is safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace pemblet::update {

// The artefact's digest from a checksum list, in lower case. The first
// line of exactly two white-space-separated fields whose second field,
// without one leading '*', is byte for byte `name` decides: a digest that
// is not 64 hexadecimal digits gives "<name> 的 SHA-256 无效". No such
// line gives "找不到 <name> 的 SHA-256"; a line of 65536 bytes or more
// (line end excluded) met before a match stops the reading with an error.
base::Result<std::string> checksumForBinary(std::string_view list, std::string_view name);

}  // namespace pemblet::update
