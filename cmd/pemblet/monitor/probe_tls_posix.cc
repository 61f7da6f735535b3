// The TLS probe's client on POSIX systems, through OpenSSL.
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

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "monitor/tls_client.h"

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

// The certificate's end of validity in seconds since 1970 UTC.
bool notAfterSeconds(const X509* cert, int64_t* end) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) return false;
  // The broken-down UTC time as seconds since 1970 (what timegm gives,
  // without the C library's extension).
  const std::chrono::sys_days day{std::chrono::year{tm.tm_year + 1900} /
                                  std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)} /
                                  std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
  *end = std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count() +
         int64_t{tm.tm_hour} * 3600 + int64_t{tm.tm_min} * 60 + tm.tm_sec;
  return true;
}

}  // namespace

base::Result<std::optional<int64_t>> verifiedHandshake(const base::Context& ctx, const Socket& conn,
                                                       const std::string& host,
                                                       std::optional<base::TimePoint> deadline) {
  auto sslctx = clientContext();
  if (!sslctx.ok()) return sslctx.error();

  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(sslctx->get()), SSL_free);
  // The host must be named in the certificate's subjectAltName; the
  // legacy Common Name is not looked at, as current TLS clients do.
  if (ssl) SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  if (!ssl || SSL_set_fd(ssl.get(), conn.fd()) != 1 ||
      SSL_set1_host(ssl.get(), host.c_str()) != 1 ||
      (!isIPLiteral(host) &&
       SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                const_cast<char*>(host.c_str())) != 1)) {
    return base::Error::New("tls setup: " + sslReason("failed"));
  }
  SSL_set_connect_state(ssl.get());
  if (base::Error err = handshake(ssl.get(), conn.fd(), ctx, deadline)) return err;
  const X509* leaf = SSL_get0_peer_certificate(ssl.get());
  if (!leaf) return std::optional<int64_t>();
  int64_t end = 0;
  if (!notAfterSeconds(leaf, &end)) {
    return base::Error::New("certificate has an unreadable end of validity");
  }
  return std::optional<int64_t>(end);
}

}  // namespace pemblet::monitor
