// The TLS probe's client on Windows: Schannel through SSPI over the probe's
// Winsock connection. Schannel is asked for TLS 1.2 or newer and to leave
// the server's certificate alone (manual validation); the program then
// builds the chain itself against the system's trusted roots, reads its
// trust status (the SSL policy check alone lets an untrusted chain pass on
// some systems), checks the server's name and reads the end of validity.
// Failures are told in OpenSSL's words, so that the probe's texts are the
// same on every system.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <security.h>
// The newer form of Schannel's settings (SCH_CREDENTIALS) and the
// UNICODE_STRING it uses.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "monitor/tls_client.h"
#include "net/resolver.h"

namespace pemblet::monitor {
namespace {

// UTF-8 to UTF-16 (host names are ASCII by the time they reach here; any
// other byte passes as its code unit and fails the name check).
std::wstring wide(const std::string& s) {
  std::wstring out;
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return std::wstring(s.begin(), s.end());
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string hex(unsigned long v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", v);
  return buf;
}

base::Error verifyFailed(const std::string& why) {
  return base::Error::New("tls: failed to verify certificate: " + why);
}

// The reason of a failed handshake step, in OpenSSL's words where one fits.
std::string handshakeReason(SECURITY_STATUS status) {
  switch (status) {
    case SEC_E_UNSUPPORTED_FUNCTION:
    case SEC_E_ALGORITHM_MISMATCH:
      return "unsupported protocol";
    case SEC_E_ILLEGAL_MESSAGE:
      return "unexpected message";
    case SEC_E_DECRYPT_FAILURE:
    case SEC_E_MESSAGE_ALTERED:
      return "decryption failed or bad record mac";
    case SEC_E_INVALID_TOKEN:
      return "wrong version number";
    case SEC_E_CERT_EXPIRED:
      return "certificate has expired";
    case SEC_E_UNTRUSTED_ROOT:
      return "certificate verify failed";
    case SEC_E_INSUFFICIENT_MEMORY:
      return "out of memory";
    default:
      return "Schannel error " + hex(static_cast<unsigned long>(status));
  }
}

// Owners of the SSPI and certificate handles of one probe.
struct Credentials {
  CredHandle h{};
  bool live = false;
  ~Credentials() {
    if (live) FreeCredentialsHandle(&h);
  }
};
struct SecurityContext {
  CtxtHandle h{};
  bool live = false;
  ~SecurityContext() {
    if (live) DeleteSecurityContext(&h);
  }
};
struct CertContext {
  PCCERT_CONTEXT p = nullptr;
  ~CertContext() {
    if (p) CertFreeCertificateContext(p);
  }
};
struct ChainContext {
  PCCERT_CHAIN_CONTEXT p = nullptr;
  ~ChainContext() {
    if (p) CertFreeCertificateChain(p);
  }
};

// Client credentials for TLS 1.2 and newer, without a client certificate
// and without Schannel's own check of the server's certificate. The newer
// form of the settings (which allows TLS 1.3) first; systems that do not
// know it take the older one, limited to TLS 1.2.
base::Error acquireCredentials(Credentials* cred) {
  const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS |
                      SCH_USE_STRONG_CRYPTO;
  TLS_PARAMETERS params{};
  params.grbitDisabledProtocols =
      static_cast<DWORD>(~(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT));
  SCH_CREDENTIALS sch{};
  sch.dwVersion = SCH_CREDENTIALS_VERSION;
  sch.dwFlags = flags;
  sch.cTlsParameters = 1;
  sch.pTlsParameters = &params;
  TimeStamp expiry{};
  wchar_t package[] = UNISP_NAME_W;
  SECURITY_STATUS status = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND,
                                                     nullptr, &sch, nullptr, nullptr, &cred->h,
                                                     &expiry);
  if (status != SEC_E_OK) {
    SCHANNEL_CRED old{};
    old.dwVersion = SCHANNEL_CRED_VERSION;
    old.dwFlags = flags;
    old.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    status = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &old,
                                       nullptr, nullptr, &cred->h, &expiry);
  }
  if (status != SEC_E_OK) {
    return base::Error::New("tls setup: AcquireCredentialsHandle: " + handshakeReason(status));
  }
  cred->live = true;
  return base::Error();
}

// Sends all of `data` on the non-blocking socket, waiting for room.
base::Error sendAll(const Socket& conn, const char* data, size_t size, const base::Context& ctx,
                    const base::ContextWakeup& wakeup, std::optional<base::TimePoint> deadline) {
  const SOCKET s = static_cast<SOCKET>(static_cast<unsigned>(conn.fd()));
  while (size > 0) {
    const int chunk = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
    const int n = send(s, data, chunk, 0);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    const int code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK) {
      return base::Error::Wrap("tls handshake: %w",
                               base::Error::Os("write", code == WSAECONNRESET ? ECONNRESET : EPIPE));
    }
    if (base::Error err = waitReady(conn.fd(), port::Ready::kWrite, ctx, wakeup, deadline)) {
      return base::Error::Wrap("tls handshake: %w", err);
    }
  }
  return base::Error();
}

// Appends what the socket has to `in`, waiting for it.
base::Error receiveSome(const Socket& conn, std::vector<char>* in, const base::Context& ctx,
                        const base::ContextWakeup& wakeup, std::optional<base::TimePoint> deadline) {
  const SOCKET s = static_cast<SOCKET>(static_cast<unsigned>(conn.fd()));
  char buf[16384];
  for (;;) {
    const int n = recv(s, buf, sizeof buf, 0);
    if (n > 0) {
      in->insert(in->end(), buf, buf + n);
      return base::Error();
    }
    if (n == 0) return base::Error::New("tls handshake: connection closed by peer");
    const int code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK) {
      const int errno_value = code == WSAECONNRESET ? ECONNRESET
                              : code == WSAECONNABORTED ? ECONNABORTED
                                                        : EIO;
      return base::Error::Wrap("tls handshake: %w", base::Error::Os("read", errno_value));
    }
    if (base::Error err = waitReady(conn.fd(), port::Ready::kRead, ctx, wakeup, deadline)) {
      return base::Error::Wrap("tls handshake: %w", err);
    }
  }
}

// Sends an output token of InitializeSecurityContext and frees it.
base::Error sendToken(SecBuffer* token, const Socket& conn, const base::Context& ctx,
                      const base::ContextWakeup& wakeup, std::optional<base::TimePoint> deadline) {
  base::Error err;
  if (token->pvBuffer != nullptr && token->cbBuffer > 0) {
    err = sendAll(conn, static_cast<const char*>(token->pvBuffer), token->cbBuffer, ctx, wakeup,
                  deadline);
  }
  if (token->pvBuffer != nullptr) FreeContextBuffer(token->pvBuffer);
  token->pvBuffer = nullptr;
  token->cbBuffer = 0;
  return err;
}

// The client's side of the handshake, until Schannel reports it complete.
base::Error handshake(Credentials* cred, SecurityContext* sc, const Socket& conn,
                      const std::string& host, const base::Context& ctx,
                      std::optional<base::TimePoint> deadline) {
  base::ContextWakeup wakeup(ctx);
  // The server's name goes out as SNI; an address is not sent.
  std::wstring target = isIPLiteral(host) ? std::wstring() : wide(host);
  SEC_WCHAR* target_name = target.empty() ? nullptr : target.data();
  const ULONG want = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                     ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION |
                     ISC_REQ_USE_SUPPLIED_CREDS;
  ULONG got = 0;
  TimeStamp expiry{};

  SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out};
  SECURITY_STATUS status = InitializeSecurityContextW(&cred->h, nullptr, target_name, want, 0, 0,
                                                      nullptr, 0, &sc->h, &out_desc, &got, &expiry);
  if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_OK) {
    if (out.pvBuffer) FreeContextBuffer(out.pvBuffer);
    return base::Error::New("tls handshake: " + handshakeReason(status));
  }
  sc->live = true;
  if (base::Error err = sendToken(&out, conn, ctx, wakeup, deadline)) return err;

  std::vector<char> in;
  bool need_more = true;
  while (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE ||
         status == SEC_I_INCOMPLETE_CREDENTIALS) {
    if (need_more || in.empty()) {
      if (base::Error err = receiveSome(conn, &in, ctx, wakeup, deadline)) return err;
    }
    SecBuffer in_bufs[2] = {{static_cast<ULONG>(in.size()), SECBUFFER_TOKEN, in.data()},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in_bufs};
    out = SecBuffer{0, SECBUFFER_TOKEN, nullptr};
    out_desc = SecBufferDesc{SECBUFFER_VERSION, 1, &out};
    status = InitializeSecurityContextW(&cred->h, &sc->h, target_name, want, 0, 0, &in_desc, 0,
                                        nullptr, &out_desc, &got, &expiry);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      if (out.pvBuffer) FreeContextBuffer(out.pvBuffer);
      need_more = true;
      continue;
    }
    // An alert for the server goes out before a failure is reported.
    base::Error sent = sendToken(&out, conn, ctx, wakeup, deadline);
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED &&
        status != SEC_I_INCOMPLETE_CREDENTIALS) {
      return base::Error::New("tls handshake: " + handshakeReason(status));
    }
    if (sent) return sent;
    // Bytes of the next message that came with this one stay for the next
    // round; a request for a client certificate is answered without one.
    if (in_bufs[1].BufferType == SECBUFFER_EXTRA && in_bufs[1].cbBuffer > 0 &&
        in_bufs[1].cbBuffer <= in.size()) {
      in.erase(in.begin(), in.end() - in_bufs[1].cbBuffer);
      need_more = false;
    } else if (status != SEC_I_INCOMPLETE_CREDENTIALS) {
      in.clear();
      need_more = true;
    } else {
      need_more = false;
    }
  }
  return base::Error();
}

// Seconds since 1970 UTC of a FILETIME, rounded down.
int64_t unixSeconds(const FILETIME& ft) {
  const int64_t ticks = static_cast<int64_t>((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
  constexpr int64_t kEpoch = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601
  const int64_t since = ticks - kEpoch;
  return since >= 0 ? since / 10000000 : -((-since + 9999999) / 10000000);
}

// Why the chain fails, from its trust status, in OpenSSL's words; empty
// when it is trusted and valid.
std::string chainProblem(PCCERT_CHAIN_CONTEXT chain) {
  const DWORD status = chain->TrustStatus.dwErrorStatus;
  if (status == CERT_TRUST_NO_ERROR) return std::string();
  const CERT_SIMPLE_CHAIN* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
  const DWORD length = simple ? simple->cElement : 0;
  if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return "unable to get local issuer certificate";
  if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) {
    return length <= 1 ? "self-signed certificate" : "self-signed certificate in certificate chain";
  }
  if (status & (CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC)) {
    return "certificate signature failure";
  }
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) {
    // The first certificate out of its time tells which end was passed.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    for (DWORD i = 0; i < length; ++i) {
      const CERT_CHAIN_ELEMENT* e = simple->rgpElement[i];
      if (!(e->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID)) continue;
      if (CompareFileTime(&now, &e->pCertContext->pCertInfo->NotBefore) < 0) {
        return "certificate is not yet valid";
      }
      break;
    }
    return "certificate has expired";
  }
  if (status & CERT_TRUST_IS_REVOKED) return "certificate revoked";
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "unsupported certificate purpose";
  if (status & (CERT_TRUST_INVALID_BASIC_CONSTRAINTS | CERT_TRUST_INVALID_EXTENSION)) {
    return "invalid CA certificate";
  }
  return "certificate verify failed";
}

// Whether the certificate's subjectAltName holds the address `ip` as an
// IP address entry.
bool holdsAddress(PCCERT_CONTEXT cert, const base::Address& ip) {
  const CERT_EXTENSION* ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2,
                                                cert->pCertInfo->cExtension,
                                                cert->pCertInfo->rgExtension);
  if (ext == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                           ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    return false;
  }
  const size_t want = ip.family == base::Address::Family::kIPv4 ? 4 : 16;
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& e = names->rgAltEntry[i];
    found = e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == want &&
            std::memcmp(e.IPAddress.pbData, ip.bytes.data(), want) == 0;
  }
  LocalFree(names);
  return found;
}

// The chain of the server's certificate (with what the server sent beside
// it), verified against the system's roots, and the server's name in it.
base::Error verify(PCCERT_CONTEXT leaf, const std::string& host) {
  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  ChainContext chain;
  if (!CertGetCertificateChain(nullptr, leaf, nullptr, leaf->hCertStore, &para, 0, nullptr,
                               &chain.p)) {
    return verifyFailed("building the chain: error " + std::to_string(GetLastError()));
  }
  const std::string problem = chainProblem(chain.p);
  if (!problem.empty()) return verifyFailed(problem);

  // The name: an address must be among the certificate's IP addresses; a
  // host name is checked by the system's SSL policy, against the
  // subjectAltName only (a certificate without one is refused, as the
  // legacy Common Name is not looked at).
  const std::optional<base::Address> ip = isIPLiteral(host) ? base::ParseIP(host) : std::nullopt;
  if (ip) {
    if (!holdsAddress(leaf, *ip)) return verifyFailed("IP address mismatch");
    return base::Error();
  }
  if (CertFindExtension(szOID_SUBJECT_ALT_NAME2, leaf->pCertInfo->cExtension,
                        leaf->pCertInfo->rgExtension) == nullptr) {
    return verifyFailed("hostname mismatch");
  }
  std::wstring name = wide(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS result{};
  result.cbSize = sizeof result;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.p, &policy, &result)) {
    return verifyFailed("checking the policy: error " + std::to_string(GetLastError()));
  }
  switch (static_cast<unsigned long>(result.dwError)) {
    case 0:
      return base::Error();
    case static_cast<unsigned long>(CERT_E_CN_NO_MATCH):
      return verifyFailed("hostname mismatch");
    case static_cast<unsigned long>(CERT_E_EXPIRED):
      return verifyFailed("certificate has expired");
    case static_cast<unsigned long>(CERT_E_UNTRUSTEDROOT):
      return verifyFailed("self-signed certificate in certificate chain");
    case static_cast<unsigned long>(CERT_E_WRONG_USAGE):
      return verifyFailed("unsupported certificate purpose");
    default:
      return verifyFailed("certificate verify failed (" +
                          hex(static_cast<unsigned long>(result.dwError)) + ")");
  }
}

}  // namespace

base::Result<std::optional<int64_t>> verifiedHandshake(const base::Context& ctx, const Socket& conn,
                                                       const std::string& host,
                                                       std::optional<base::TimePoint> deadline) {
  Credentials cred;
  if (base::Error err = acquireCredentials(&cred)) return err;
  SecurityContext sc;
  if (base::Error err = handshake(&cred, &sc, conn, host, ctx, deadline)) return err;
  // Not every Schannel keeps to the protocols it was given (wine's takes
  // TLS 1.1 from a server that offers nothing newer): the one agreed on is
  // checked here.
  SecPkgContext_ConnectionInfo info{};
  if (QueryContextAttributesW(&sc.h, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK ||
      (info.dwProtocol & (SP_PROT_TLS1_2 | SP_PROT_TLS1_3)) == 0) {
    return base::Error::New("tls handshake: unsupported protocol");
  }
  CertContext leaf;
  if (QueryContextAttributesW(&sc.h, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf.p) != SEC_E_OK ||
      leaf.p == nullptr) {
    return std::optional<int64_t>();
  }
  if (base::Error err = verify(leaf.p, host)) return err;
  return std::optional<int64_t>(unixSeconds(leaf.p->pCertInfo->NotAfter));
}

}  // namespace pemblet::monitor
