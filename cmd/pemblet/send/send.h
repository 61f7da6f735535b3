#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/streams.h"
#include "quilla/client.h"

namespace pemblet {

// Standard input read as a message body is cut at this many bytes.
inline constexpr size_t kMaxStdinBody = 1 << 20;

// pemblet send: delivers one message and prints its id (or JSON).
int runSend(const std::vector<std::string>& args, cli::Input& in, cli::Output& out,
            cli::Output& err);

// Decodes the metadata option: blank text gives nothing; otherwise the text
// must be one JSON object (numbers become doubles, a repeated member keeps
// its last value).
base::Result<std::optional<quilla::Metadata>> parseMetadata(std::string_view text);

}  // namespace pemblet
