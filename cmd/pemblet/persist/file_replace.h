// Replacing one of the watch's files whole, so that a reader and a crash
// find the old file or the new one and never a part of either, also when
// other processes write the same file at the same time.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "port/port.h"

namespace pemblet::persist {

// Replaces the file at `path` with `data`: writes it to a temporary file
// beside it whose name no other process can take (".<name>.<random>.tmp",
// created exclusively, never through a link), flushes it to stable
// storage, gives it the permission bits `mode`, renames it over `path` and
// flushes the directory. A link at `path` is replaced, not followed. The
// temporary file goes on every failure. An error names the step and the
// file that was to be replaced, never the temporary name, so that the same
// fault gives the same text each time: "create temporary file in <dir>",
// "write <path>", "chmod <path>", "fsync <path>", "close <path>",
// "rename to <path>", "fsync <dir>".
base::Error replaceFile(const std::string& path, std::string_view data, port::FileMode mode);

}  // namespace pemblet::persist
