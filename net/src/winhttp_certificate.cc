#include "net/winhttp_certificate.h"

namespace base::http {

bool NamesAHostInSubjectAltName(const CERT_CONTEXT* certificate) {
  if (!certificate || !certificate->pCertInfo) return false;
  const CERT_INFO& info = *certificate->pCertInfo;
  const CERT_EXTENSION* ext =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
  if (!ext) ext = CertFindExtension(szOID_SUBJECT_ALT_NAME, info.cExtension, info.rgExtension);
  if (!ext) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                           ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const DWORD type = names->rgAltEntry[i].dwAltNameChoice;
    found = type == CERT_ALT_NAME_DNS_NAME || type == CERT_ALT_NAME_IP_ADDRESS;
  }
  LocalFree(names);
  return found;
}

}  // namespace base::http
