// Ed25519 verification through libgcrypt's public-key interface, its
// values given as S-expressions.
#include "update/ed25519.h"

#include <gcrypt.h>

#include <climits>
#include <memory>

#include "update/gcrypt_windows.h"

namespace pemblet::update {

namespace {

struct SexpFree {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpFree>;

// The expression built from `format` and its arguments; empty on failure.
template <typename... Args>
Sexp build(const char* format, Args... args) {
  gcry_sexp_t s = nullptr;
  if (gcry_sexp_build(&s, nullptr, format, args...) != 0) return nullptr;
  return Sexp(s);
}

}  // namespace

bool ed25519Verifies(const PublicKey& key, std::string_view message, const Signature& signature) {
  if (!gcryptReady() || message.size() > static_cast<size_t>(INT_MAX)) return false;
  // "%b" takes an int length and the bytes. The eddsa flag makes the value
  // the whole message, hashed by the algorithm itself with SHA-512.
  const Sexp pub = build("(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                         static_cast<int>(key.size()), key.data());
  const Sexp sig = build("(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(), 32,
                         signature.data() + 32);
  const Sexp data = build("(data(flags eddsa)(hash-algo sha512)(value %b))",
                          static_cast<int>(message.size()), message.data());
  if (!pub || !sig || !data) return false;
  return gcry_pk_verify(sig.get(), data.get(), pub.get()) == 0;
}

}  // namespace pemblet::update
