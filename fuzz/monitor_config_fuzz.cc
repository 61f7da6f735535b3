// The monitor configuration reader, defaults and validation: nothing
// crashes, a decoded document survives the defaults and validation, the
// defaults are stable when applied again, and a configuration that passes
// validation keeps the promises its users rely on.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "base/text.h"
#include "monitor/monitor_config.h"

using pemblet::monitor::monitorConfig;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<monitorConfig> decoded = pemblet::monitor::decodeMonitorConfig(text);
  if (!decoded) {
    if (decoded.error().Text().empty()) std::abort();
    return 0;
  }
  monitorConfig config = *decoded;
  pemblet::monitor::applyMonitorDefaults(config);
  monitorConfig again = config;
  pemblet::monitor::applyMonitorDefaults(again);
  if (!(again == config)) std::abort();

  std::set<std::string> seen;
  for (const std::string& r : config.recipients()) {
    if (r.empty() || base::TrimSpace(r) != r || !seen.insert(r).second) std::abort();
  }

  const base::Error err = pemblet::monitor::validateMonitorConfig(config);
  if (err) {
    if (err.Text().empty()) std::abort();
    return 0;
  }
  if (config.Interval.value < base::kSecond || config.FailureThreshold <= 0 ||
      config.RecoveryThreshold <= 0 || config.RepeatInterval.value <= base::Duration(0) ||
      config.Checks.empty()) {
    std::abort();
  }
  std::set<std::string> names;
  for (const auto& c : config.Checks) {
    if (c.Timeout.value <= base::Duration(0) || !names.insert(c.Name).second) std::abort();
  }
  return 0;
}
