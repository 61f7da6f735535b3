// wine_trust_ca CERT.pem: adds a test CA to the current user's trusted
// roots of the wine prefix it runs in; wine_trust_ca --check CERT.pem: exit
// status 0 when the trusted roots hold it. Wine reads no SSL_CERT_FILE; a
// prefix made for a test run (testkit/wine.sh) trusts the test CA this way.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: wine_trust_ca [--check] CERT.pem\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  std::ifstream in(path, std::ios::binary);
  const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.eof() && in.fail()) {
    std::fprintf(stderr, "wine_trust_ca: cannot read %s\n", path);
    return 1;
  }
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    std::fprintf(stderr, "wine_trust_ca: %s holds no PEM certificate\n", path);
    return 1;
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            der.data(), &size, nullptr, nullptr)) {
    std::fprintf(stderr, "wine_trust_ca: %s holds no PEM certificate\n", path);
    return 1;
  }
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                   CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (store == nullptr) {
    std::fprintf(stderr, "wine_trust_ca: CertOpenStore: error %lu\n", GetLastError());
    return 1;
  }
  if (check) {
    // Wine's ROOT store is built once a process: a certificate added by an
    // earlier run shows, one added by this run does not.
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    PCCERT_CONTEXT found =
        wanted == nullptr ? nullptr
                          : CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                       CERT_FIND_EXISTING, wanted, nullptr);
    if (found != nullptr) CertFreeCertificateContext(found);
    if (wanted != nullptr) CertFreeCertificateContext(wanted);
    CertCloseStore(store, 0);
    if (found == nullptr) {
      std::fprintf(stderr, "wine_trust_ca: %s is not a trusted root\n", path);
      return 1;
    }
    return 0;
  }
  if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    std::fprintf(stderr, "wine_trust_ca: CertAddEncodedCertificateToStore: error %lu\n",
                 GetLastError());
    CertCloseStore(store, 0);
    return 1;
  }
  CertCloseStore(store, 0);
  return 0;
}
