// SHA-256 through OpenSSL's digest interface.
#include "update/sha256.h"

#include <openssl/evp.h>

#include "base/text.h"

namespace pemblet::update {

namespace {

// Lets unique_ptr release the context with EVP_MD_CTX_free.
struct DigestCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

struct Sha256::State {
  // ctx is null if allocation failed; the constructor checks for that before use.
  std::unique_ptr<EVP_MD_CTX, DigestCtxFree> ctx{EVP_MD_CTX_new()};
  // Becomes false at the first failed step and stays false, so later Updates do nothing and Final
  // fails.
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ok = state_->ctx != nullptr &&
               EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view data) {
  // Once ok is false, the && short-circuits and no more data reaches OpenSSL.
  state_->ok = state_->ok && EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()) == 1;
}

base::Result<std::string> Sha256::Final() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->ctx.get(), md, &len) != 1) {
    state_->ok = false;
    return base::Error::New("SHA-256 计算失败");
  }
  // Marks the context as finished, so a second Final reports failure instead of finalizing again.
  state_->ok = false;
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

base::Result<std::string> sha256Hex(std::string_view data) {
  Sha256 hash;
  hash.Update(data);
  return hash.Final();
}

}  // namespace pemblet::update
