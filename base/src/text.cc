#include "base/text.h"

#include <algorithm>
#include <iterator>

#include "port/port.h"


namespace base {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

namespace {

struct RuneRange {
  char32_t lo;
  char32_t hi;
};

// Code points that are not printable beyond the controls, the separators
// and the noncharacters (handled in IsPrintRune): format characters, private
// use and the planes that hold no characters. Sorted; no overlaps.
constexpr RuneRange kNotPrint[] = {
    {0x00AD, 0x00AD},    // soft hyphen
    {0x0600, 0x0605},    // Arabic number signs
    {0x061C, 0x061C},    // Arabic letter mark
    {0x06DD, 0x06DD},    // Arabic end of ayah
    {0x070F, 0x070F},    // Syriac abbreviation mark
    {0x08E2, 0x08E2},    // Arabic disputed end of ayah
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x200B, 0x200F},    // zero-width space .. right-to-left mark
    {0x202A, 0x202E},    // bidirectional embeddings and overrides
    {0x2060, 0x206F},    // word joiner, invisible operators, isolates
    {0xD800, 0xDFFF},    // surrogates
    {0xE000, 0xF8FF},    // private use
    {0xFDD0, 0xFDEF},    // noncharacters
    {0xFEFF, 0xFEFF},    // zero-width no-break space (byte-order mark)
    {0xFFF0, 0xFFFB},    // unassigned, interlinear annotation
    {0x110BD, 0x110BD},  // Kaithi number sign
    {0x110CD, 0x110CD},  // Kaithi number sign above
    {0x13430, 0x13438},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol format controls
    {0x40000, 0xDFFFF},  // planes without characters
    {0xE0000, 0xE00FF},  // tags
    {0xE01F0, 0xEFFFF},  // unassigned after the variation selectors
    {0xF0000, 0x10FFFF},  // private use planes
};

// Printable as Go's unicode.IsPrint defines it, approximately: letters,
// marks, numbers, punctuation, symbols and the ASCII space are printable;
// controls, other spaces, line and paragraph separators, format characters,
// private use, surrogates and noncharacters are not. Unassigned code points
// inside the planes that hold characters count as printable.
bool IsPrintRune(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return false;
  if (r == U' ') return true;
  if (IsSpaceRune(r)) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xxFFFE and U+xxFFFF
  auto it = std::upper_bound(std::begin(kNotPrint), std::end(kNotPrint), r,
                             [](char32_t v, const RuneRange& g) { return v < g.lo; });
  if (it == std::begin(kNotPrint)) return true;
  --it;
  return r > it->hi;
}

}  // namespace

DecodedRune DecodeRune(std::string_view s, size_t i) {
  constexpr DecodedRune kBad{0xFFFD, 1};
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t n = 0;
  char32_t r = 0;
  // The second byte's allowed range excludes overlong forms, surrogates
  // and values above U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kBad;
  }
  if (s.size() - i < n) return kBad;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return kBad;
  r = (r << 6) | (b1 & 0x3F);
  for (size_t k = 2; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!IsContinuation(b)) return kBad;
    r = (r << 6) | (b & 0x3F);
  }
  return {r, n};
}

void AppendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    const DecodedRune d = DecodeRune(s, start);
    if (!IsSpaceRune(d.rune)) break;
    start += d.size;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last rune: at most three continuation
    // bytes; a lone continuation byte is a rune of its own.
    size_t begin = end - 1;
    while (begin > start && end - begin < 4 && IsContinuation(static_cast<unsigned char>(s[begin]))) {
      --begin;
    }
    DecodedRune d = DecodeRune(s, begin);
    if (begin + d.size != end) {
      begin = end - 1;
      d = DecodeRune(s, begin);
    }
    if (!IsSpaceRune(d.rune)) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

std::vector<std::string_view> SplitFields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  bool in_field = false;
  for (size_t i = 0; i < s.size();) {
    const DecodedRune d = DecodeRune(s, i);
    const bool space = IsSpaceRune(d.rune);
    if (space && in_field) out.push_back(s.substr(start, i - start));
    if (!space && !in_field) start = i;
    in_field = !space;
    i += d.size;
  }
  if (in_field) out.push_back(s.substr(start));
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += DecodeRune(s, i).size;
  return n;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const DecodedRune d = DecodeRune(s, i);
    const char32_t r = d.rune;
    if (r == 0xFFFD && d.size == 1) {
      out.append("\\x");
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    i += d.size;
    if (r == U'"' || r == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
      continue;
    }
    if (IsPrintRune(r)) {
      AppendRune(out, r);
      continue;
    }
    switch (r) {
      case U'\a': out.append("\\a"); break;
      case U'\b': out.append("\\b"); break;
      case U'\f': out.append("\\f"); break;
      case U'\n': out.append("\\n"); break;
      case U'\r': out.append("\\r"); break;
      case U'\t': out.append("\\t"); break;
      case U'\v': out.append("\\v"); break;
      default:
        if (r < 0x80) {
          out.append("\\x");
          AppendHex(out, r, 2);
        } else if (r < 0x10000) {
          out.append("\\u");
          AppendHex(out, r, 4);
        } else {
          out.append("\\U");
          AppendHex(out, r, 8);
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace {

// The characters that change the direction in which a terminal lays out
// the text after them: the Arabic letter mark, the left-to-right and
// right-to-left marks, the embeddings and overrides and their pop, and the
// isolates and theirs.
bool IsBidiControl(char32_t r) {
  return r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) ||
         (r >= 0x2066 && r <= 0x2069);
}

std::string Escaped(std::string_view s, bool keep_line_feeds) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '\n': out.append(keep_line_feeds ? "\n" : "\\n"); break;
        case '\a': out.append("\\a"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\v': out.append("\\v"); break;
        default:
          out.append("\\x");
          AppendHex(out, b, 2);
      }
      continue;
    }
    const DecodedRune d = DecodeRune(s, i);
    if (d.rune == 0xFFFD && d.size == 1) {
      out.append("\\x");
      AppendHex(out, b, 2);
    } else if (d.rune <= 0x9F || IsBidiControl(d.rune)) {
      out.append("\\u");
      AppendHex(out, d.rune, 4);
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

}  // namespace

std::string TerminalSafe(std::string_view s) { return Escaped(s, true); }

std::string TerminalSafeLine(std::string_view s) { return Escaped(s, false); }

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const DecodedRune r = DecodeRune(s, i);
    char32_t c = r.rune;
    if (c >= 'A' && c <= 'Z') {
      c += 'a' - 'A';
    } else if (c >= 0x80 && !(c == 0xFFFD && r.size == 1)) {
      c = port::ToLowerRune(c);
    }
    if (c == r.rune) {
      out.append(s.substr(i, r.size));  // unchanged, invalid bytes included
    } else {
      AppendRune(out, c);
    }
    i += r.size;
  }
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void AppendHex(std::string& out, uint64_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kLowerHex[(v >> shift) & 0xF]);
  }
}

void AppendHexUpper(std::string& out, uint64_t v, int digits) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kUpperHex[(v >> shift) & 0xF]);
  }
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at; (at = s.find(from, start)) != std::string_view::npos; start = at + from.size()) {
    out.append(s.substr(start, at - start));
    out.append(to);
  }
  out.append(s.substr(start));
  return out;
}

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) AppendHex(out, static_cast<unsigned char>(c), 2);
  return out;
}

}  // namespace base
