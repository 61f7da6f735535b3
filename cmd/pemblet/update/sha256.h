// SHA-256 digests, from the system's cryptography: OpenSSL on POSIX
// systems (sha256_posix.cc), the CNG primitives (BCrypt) on Windows
// (sha256_windows.cc).
//
// A Sha256 takes its bytes piece by piece, as a download streams them; it
// is for one thread at a time. sha256Hex keeps no state and is safe from
// any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pemblet::update {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds `data` to the bytes hashed.
  void Update(std::string_view data);
  // The digest of every byte given, as 64 lower-case hexadecimal digits,
  // or "SHA-256 计算失败" when the system's hash failed at any step. Once.
  base::Result<std::string> Final();

  struct State;  // per system

 private:
  std::unique_ptr<State> state_;
};

// The digest of `data` in the form of Sha256::Final.
base::Result<std::string> sha256Hex(std::string_view data);

}  // namespace pemblet::update
