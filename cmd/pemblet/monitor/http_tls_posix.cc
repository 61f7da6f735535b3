// The HTTP probe's hook into OpenSSL, which libcurl hands each new TLS
// connection's context.
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "monitor/http_tls.h"

namespace pemblet::monitor {
namespace {

// Whether a certificate names a host in a subjectAltName (a DNS name or
// an IP address). Without one, libcurl would match the host against the
// legacy Common Name, which current TLS clients no longer do.
bool namesAHost(X509* cert) {
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return false;
  bool found = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const int type = sk_GENERAL_NAME_value(names, i)->type;
    found = type == GEN_DNS || type == GEN_IPADD;
  }
  GENERAL_NAMES_free(names);
  return found;
}

// Chain verification, which refuses a server certificate that names its
// host only in the Common Name, as a host-name mismatch.
int verifyServer(int preverify_ok, X509_STORE_CTX* store) {
  if (!preverify_ok) return 0;
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  if (namesAHost(X509_STORE_CTX_get_current_cert(store))) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
  return 0;
}

void setVerifier(void* tls_context) {
  auto* ctx = static_cast<SSL_CTX*>(tls_context);
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &verifyServer);
}

}  // namespace

std::function<void(void* tls_context)> refuseCommonNameOnly() { return &setVerifier; }

}  // namespace pemblet::monitor
