/*
 * Runs libgcrypt's start-up once per process: the static's initializer runs once even when several
 * threads call at the same time, and later calls return its stored result.
 */
#include "update/gcrypt_windows.h"

#include <gcrypt.h>

namespace pemblet::update {

bool gcryptReady() {
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
    // Secure memory is turned off before INITIALIZATION_FINISHED, the order libgcrypt requires.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

}  // namespace pemblet::update
