/*
 * Implements text.h's argument filling and UTF-8 check on top of base's text routines.
 */
#include "testkit/text.h"

#include "base/text.h"

namespace testkit {

std::vector<std::string> FillIn(const std::vector<std::string>& args, std::string_view placeholder,
                                std::string_view value) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const std::string& a : args) out.push_back(base::ReplaceAll(a, placeholder, value));
  return out;
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // ASCII bytes pass directly. Other bytes are decoded; a one-byte U+FFFD marks malformed input,
    // while a real U+FFFD takes 3 bytes and passes.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const base::DecodedRune d = base::DecodeRune(s, i);
    if (d.rune == 0xFFFD && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

}  // namespace testkit
