// The DNS probe: does the name resolve, and to what?
#include "monitor/lookup.h"
#include "monitor/probes.h"

namespace pemblet::monitor {

base::Result<std::string> checkDNS(const base::Context& ctx, const checkConfig& check) {
  // The context's deadline is the only limit.
  auto addrs = lookupHost(ctx, check.Target, std::nullopt);
  if (!addrs.ok()) return base::Error::Wrap("DNS 解析失败: %w", addrs.error());
  if (addrs->empty()) return base::Error::New("DNS 没有返回地址");
  std::string text = "解析到 ";
  for (size_t i = 0; i < addrs->size(); ++i) {
    if (i > 0) text += ", ";
    text += (*addrs)[i];
  }
  return text;
}

}  // namespace pemblet::monitor
