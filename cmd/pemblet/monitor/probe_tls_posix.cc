// The TLS probe: a verified handshake, then the days left on the server's
// certificate.
//
// The OpenSSL client context (with the trusted roots loaded, which is the
// costly part) is shared by the checks that run at the same time and freed
// when the last of them ends, so nothing is kept from one run to the next
// and a change of SSL_CERT_FILE / SSL_CERT_DIR takes effect at the next run.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>

#include "base/clock.h"
#include "monitor/dial.h"
#include "monitor/probes.h"
#include "net/resolver.h"

namespace pemblet::monitor {
namespace {

using SharedSSLContext = std::shared_ptr<SSL_CTX>;

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The reason of the most recent OpenSSL error of this thread, or `fallback`.
std::string sslReason(const char* fallback) {
  unsigned long last = 0;
  while (unsigned long e = ERR_get_error()) last = e;
  if (last == 0) return fallback;
  const char* reason = ERR_reason_error_string(last);
  if (reason) return reason;
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

base::Result<SharedSSLContext> clientContext() {
  static std::mutex mu;
  static std::weak_ptr<SSL_CTX> cached;
  static std::string cached_key;
  const std::string key = envText("SSL_CERT_FILE") + '\0' + envText("SSL_CERT_DIR");
  std::lock_guard lock(mu);
  if (key == cached_key) {
    if (SharedSSLContext live = cached.lock()) return live;
  }
  ERR_clear_error();
  SharedSSLContext c(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!c) return base::Error::New("creating the TLS context: " + sslReason("out of memory"));
  SSL_CTX_set_min_proto_version(c.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(c.get(), SSL_VERIFY_PEER, nullptr);
  // The system's roots, or SSL_CERT_FILE / SSL_CERT_DIR when set.
  if (SSL_CTX_set_default_verify_paths(c.get()) != 1) {
    return base::Error::New("loading the trusted roots: " + sslReason("failed"));
  }
  cached = c;
  cached_key = key;
  return c;
}

// An address in its standard text form, without a zone: such a host is not
// sent as the server's name.
bool isIPLiteral(const std::string& host) {
  return host.find('%') == std::string::npos && base::ParseIP(host).has_value();
}

// The handshake, driven on the non-blocking socket until it completes, fails,
// the limit passes or the context ends.
base::Error handshake(SSL* ssl, int fd, const base::Context& ctx,
                      std::optional<base::TimePoint> deadline) {
  base::ContextWakeup wakeup(ctx);
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int r = SSL_do_handshake(ssl);
    if (r == 1) return base::Error();
    const int e = SSL_get_error(ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      const port::Ready what = e == SSL_ERROR_WANT_READ ? port::Ready::kRead : port::Ready::kWrite;
      if (base::Error err = waitReady(fd, what, ctx, wakeup, deadline)) {
        return base::Error::Wrap("tls handshake: %w", err);
      }
      continue;
    }
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return base::Error::New(std::string("tls: failed to verify certificate: ") +
                              X509_verify_cert_error_string(verify));
    }
    if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      if (errno != 0) return base::Error::Wrap("tls handshake: %w", base::Error::Os("read", errno));
      return base::Error::New("tls handshake: connection closed by peer");
    }
    return base::Error::New("tls handshake: " + sslReason("failed"));
  }
}

// The certificate's end of validity minus now, in nanoseconds, clamped.
int64_t remainingNanos(const X509* cert, bool& ok) {
  std::tm tm{};
  ok = ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) == 1;
  if (!ok) return 0;
  // The broken-down UTC time as seconds since 1970 (what timegm gives,
  // without the C library's extension).
  const std::chrono::sys_days day{std::chrono::year{tm.tm_year + 1900} /
                                  std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)} /
                                  std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
  const int64_t end =
      std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count() +
      int64_t{tm.tm_hour} * 3600 + int64_t{tm.tm_min} * 60 + tm.tm_sec;
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          base::WallClock::now().time_since_epoch())
                          .count();
  constexpr int64_t kNs = 1000000000;
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / kNs - 1;
  const int64_t secs = end - now / kNs;
  if (secs > kLimit) return std::numeric_limits<int64_t>::max();
  if (secs < -kLimit) return std::numeric_limits<int64_t>::min();
  return secs * kNs - now % kNs;
}

}  // namespace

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
  auto sslctx = clientContext();
  if (!sslctx.ok()) return base::Error::Wrap("TLS 连接失败: %w", sslctx.error());

  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(sslctx->get()), SSL_free);
  // The host must be named in the certificate's subjectAltName; the
  // legacy Common Name is not looked at, as current TLS clients do.
  if (ssl) SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  if (!ssl || SSL_set_fd(ssl.get(), conn->fd()) != 1 ||
      SSL_set1_host(ssl.get(), host.c_str()) != 1 ||
      (!isIPLiteral(host) &&
       SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                const_cast<char*>(host.c_str())) != 1)) {
    return base::Error::New("TLS 连接失败: tls setup: " + sslReason("failed"));
  }
  SSL_set_connect_state(ssl.get());
  if (base::Error err = handshake(ssl.get(), conn->fd(), ctx, deadline)) {
    return base::Error::Wrap("TLS 连接失败: %w", err);
  }
  // The socket closes on every way out from here (with conn); no
  // close_notify is waited for.
  const X509* leaf = SSL_get0_peer_certificate(ssl.get());
  if (!leaf) return base::Error::New("服务端未返回证书");
  bool ok = false;
  const int64_t remaining = remainingNanos(leaf, ok);
  if (!ok) return base::Error::New("TLS 连接失败: certificate has an unreadable end of validity");
  const int64_t days = certificateDaysLeft(remaining);
  if (days < check.MinDays) {
    return base::Error::New("证书将在 " + std::to_string(days) + " 天后过期，阈值为 " +
                            std::to_string(check.MinDays) + " 天");
  }
  return "证书剩余 " + std::to_string(days) + " 天";
}

}  // namespace pemblet::monitor
