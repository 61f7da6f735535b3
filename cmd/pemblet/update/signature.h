// The signed channel: Ed25519 signatures over the checksum list.
//
// A build that trusts keys fetches "<updateBaseURL>/sha256sums.txt.sig"
// beside the checksum list. That file is one line: the standard base64
// (RFC 4648 alphabet, with "=" padding, unused bits zero) of the 64-byte
// Ed25519 signature over the exact bytes of sha256sums.txt, optionally
// followed by one line feed. Nothing else is accepted: no carriage return,
// no space, no second line. A trusted key is the base64 of its raw 32
// bytes, in the same strict form; a list of keys separates them by commas.
//
// A signed list also names the version file: a line "<sha256>  version.txt"
// with the digest of version.txt's exact bytes, so that the version text
// shown and compared is one that the key holder published with the list.
//
// The functions keep no state and are safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "update/ed25519.h"

namespace pemblet::update {

inline constexpr char kSignatureFileName[] = "sha256sums.txt.sig";
// The largest signature file accepted (its one line is 88 or 89 bytes).
inline constexpr int64_t kSignatureFileLimit = 1024;

// The name under which the checksum list carries the version file's digest.
inline constexpr char kVersionFileName[] = "version.txt";

// Decodes the strict base64 form above; nothing for any other text.
std::optional<std::string> decodeBase64(std::string_view text);

// The signature from the signature file's text. Errors:
// "不是一行 base64 文本" for anything but one line of base64 text,
// "签名应为 64 字节，实际为 <n> 字节" for another length.
base::Result<Signature> readSignatureFile(std::string_view text);

// The keys of a comma-separated list ("" gives none). An entry that is not
// the base64 of 32 bytes is the error "公钥 <n> 无效：<entry>" (n from 1);
// one whose bytes are not a point of prime order (the all-zero key, the
// identity, every other small-order point in any encoding, a point with a
// small-order part, a y that is no curve point) is
// "公钥 <n> 无效：<entry>（不是素数阶的 Ed25519 曲线点）".
base::Result<std::vector<PublicKey>> parsePublicKeys(std::string_view list);

// Whether `signature` is an Ed25519 signature over exactly `message` by
// one of `keys`. Beyond the verification equation, the key must be of prime
// order, the signature's R of large order and its S below the group order.
bool signedByAny(std::string_view message, const Signature& signature,
                 const std::vector<PublicKey>& keys);

// Whether the checksum list `sums` names `version_text`'s SHA-256 under
// kVersionFileName, the first such line deciding as for artefacts. Errors:
// "找不到 version.txt 的 SHA-256", "version.txt 的 SHA-256 无效", and
// "期望 <listed digest>，实际 <digest of version_text>".
base::Error checkVersionFile(std::string_view sums, std::string_view version_text);

}  // namespace pemblet::update
