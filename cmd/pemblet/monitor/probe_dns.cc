// The DNS probe: does the name resolve, and to what?
#include "monitor/probes.h"
#include "net/resolver.h"

namespace pemblet::monitor {

base::Result<std::string> checkDNS(const base::Context& ctx, const checkConfig& check) {
  // The context's deadline is the only limit. A lookup cut short by it
  // names the host, like one that failed.
  auto addrs = base::Resolve(ctx, check.Target);
  if (!addrs.ok()) {
    base::Error err = addrs.error();
    if (err.Is(base::NoAddress())) return base::Error::New("DNS 没有返回地址");
    if (base::IsContextError(err)) err = base::Error::Wrap("lookup " + check.Target + ": %w", err);
    return base::Error::Wrap("DNS 解析失败: %w", err);
  }
  std::string text = "解析到 ";
  for (size_t i = 0; i < addrs->size(); ++i) {
    if (i > 0) text += ", ";
    text += (*addrs)[i].IP();
  }
  return text;
}

}  // namespace pemblet::monitor
