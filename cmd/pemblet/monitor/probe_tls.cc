// The TLS probe: a verified handshake, then the days left on the server's
// certificate. The handshake is the system's TLS client (tls_client.h).
#include <chrono>
#include <limits>

#include "base/clock.h"
#include "monitor/dial.h"
#include "monitor/probes.h"
#include "monitor/tls_client.h"
#include "net/resolver.h"

namespace pemblet::monitor {
namespace {

// The end of validity `end` (seconds since 1970 UTC) minus now, in
// nanoseconds, clamped.
int64_t remainingNanos(int64_t end) {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          base::WallClock::now().time_since_epoch())
                          .count();
  constexpr int64_t kNs = 1000000000;
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / kNs - 1;
  if (end > kLimit || end < -kLimit) {
    return end > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  const int64_t secs = end - now / kNs;
  if (secs > kLimit) return std::numeric_limits<int64_t>::max();
  if (secs < -kLimit) return std::numeric_limits<int64_t>::min();
  return secs * kNs - now % kNs;
}

}  // namespace

bool isIPLiteral(const std::string& host) {
  return host.find('%') == std::string::npos && base::ParseIP(host).has_value();
}

int64_t certificateDaysLeft(int64_t remaining_ns) {
  constexpr int64_t kHour = 3600LL * 1000000000LL;
  const double hours = static_cast<double>(remaining_ns / kHour) +
                       static_cast<double>(remaining_ns % kHour) / 3.6e12;
  return static_cast<int64_t>(hours / 24);
}

base::Result<std::string> checkTLS(const base::Context& ctx, const checkConfig& check) {
  auto hp = splitHostPort(check.Target);
  if (!hp.ok()) return base::Error::Wrap("TLS target 无效: %w", hp.error());
  const std::string& host = hp->host;
  // Without a host there is no name to verify the certificate against.
  if (host.empty()) {
    return base::Error::Wrap("TLS target 无效: %w",
                             base::Error::New("address " + check.Target + ": missing host"));
  }
  const auto deadline = deadlineAfter(check.Timeout.value);

  auto conn = dialTCP(ctx, check.Target, deadline);
  if (!conn.ok()) return base::Error::Wrap("TLS 连接失败: %w", conn.error());
  auto end = verifiedHandshake(ctx, *conn, host, deadline);
  if (!end.ok()) return base::Error::Wrap("TLS 连接失败: %w", end.error());
  // The socket closes on every way out from here (with conn); no
  // close_notify is waited for.
  if (!end->has_value()) return base::Error::New("服务端未返回证书");
  const int64_t days = certificateDaysLeft(remainingNanos(**end));
  if (days < check.MinDays) {
    return base::Error::New("证书将在 " + std::to_string(days) + " 天后过期，阈值为 " +
                            std::to_string(check.MinDays) + " 天");
  }
  return "证书剩余 " + std::to_string(days) + " 天";
}

}  // namespace pemblet::monitor
