// SHA-256 through the CNG primitives (BCrypt): one algorithm provider for
// the process, a hash object per Sha256.
#include "update/sha256.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>

#include "base/text.h"

namespace pemblet::update {

namespace {

constexpr ULONG kDigestSize = 32;

// What BCRYPT_SUCCESS says, without its C cast.
bool succeeded(NTSTATUS status) { return status >= 0; }

// The provider, opened once and kept: its handle serves every thread.
BCRYPT_ALG_HANDLE provider() {
  static const BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return h;
  }();
  return handle;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  const BCRYPT_ALG_HANDLE alg = provider();
  // The system keeps the hash object's memory itself.
  state_->ok = alg != nullptr &&
               succeeded(BCryptCreateHash(alg, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view data) {
  // BCryptHashData takes a ULONG count: large pieces go in parts.
  while (state_->ok && !data.empty()) {
    const ULONG n = static_cast<ULONG>(std::min<size_t>(data.size(), ULONG{1} << 30));
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    state_->ok = succeeded(BCryptHashData(state_->hash, bytes, n, 0));
    data.remove_prefix(n);
  }
}

base::Result<std::string> Sha256::Final() {
  UCHAR md[kDigestSize];
  const bool ok = state_->ok && succeeded(BCryptFinishHash(state_->hash, md, kDigestSize, 0));
  state_->ok = false;
  if (!ok) return base::Error::New("SHA-256 计算失败");
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(md), kDigestSize));
}

base::Result<std::string> sha256Hex(std::string_view data) {
  Sha256 hash;
  hash.Update(data);
  return hash.Final();
}

}  // namespace pemblet::update
