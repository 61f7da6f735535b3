// libgcrypt for the Windows build's Ed25519 parts: the library's start,
// made once for the process. Safe from any thread.
#pragma once

namespace pemblet::update {

// Starts libgcrypt on first use (its version check, no secure memory: the
// process only verifies, with public values). False when the library is
// older than the headers it was built with.
bool gcryptReady();

}  // namespace pemblet::update
