// The watch's state file reader: nothing crashes, a refusal has a one-line
// reason, and a state that is taken back reads back the same once written
// again.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "persist/state_file.h"

using pemblet::persist::agentState;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const base::WallTime now = base::WallTime(std::chrono::seconds(1797500000));
  base::Result<agentState> decoded = pemblet::persist::decodeState(text, now);
  if (!decoded) {
    const std::string& reason = decoded.error().Text();
    if (reason.empty() || reason.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  for (const auto& c : decoded->Checks) {
    if (c.ConsecutiveFailure < 0 || c.ConsecutiveSuccess < 0 || c.FailedAt > now ||
        c.LastAlertAt > now) {
      std::abort();
    }
  }
  base::Result<agentState> again =
      pemblet::persist::decodeState(pemblet::persist::encodeState(*decoded), now);
  if (!again || !(*again == *decoded)) std::abort();
  return 0;
}
