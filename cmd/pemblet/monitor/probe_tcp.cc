// The TCP probe: can a connection be opened?
#include "monitor/dial.h"
#include "monitor/probes.h"

namespace pemblet::monitor {

base::Result<std::string> checkTCP(const base::Context& ctx, const checkConfig& check) {
  auto conn = dialTCP(ctx, check.Target, deadlineAfter(check.Timeout.value));
  if (!conn.ok()) return base::Error::Wrap("TCP 连接失败: %w", conn.error());
  // The connection closes here; a failure to close does not matter.
  return std::string("TCP 端口可连接");
}

}  // namespace pemblet::monitor
