/*
 * Converts between duration text and the signed nanosecond Duration, and multiplies durations
 * without wrapping. ParseDuration reads an optional sign and then one or more number-and-unit
 * terms such as "1h2.5m". It adds up their magnitudes as unsigned values capped at 2^63, so the
 * most negative value can still be produced. Each failure returns an Error that quotes the whole
 * input. FormatDuration writes into a fixed buffer from right to left: under one second it uses
 * one unit with a fraction, otherwise hours, minutes and seconds.
 */
#include "base/duration.h"

#include <array>
#include <cstdint>
#include <limits>

#include "base/text.h"

namespace base {
namespace {

constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the most negative value

// The duration text quoted for messages: quotes and backslashes escaped,
// control and non-ASCII bytes as \xNN.
std::string QuoteForError(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x80) {
      out += "\\x";
      AppendHex(out, c, 2);
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

uint64_t UnitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;  // µ (micro sign), μ (mu)
  if (u == "ms") return 1000 * 1000;
  if (u == "s") return 1000 * 1000 * 1000;
  if (u == "m") return uint64_t{60} * 1000 * 1000 * 1000;
  if (u == "h") return uint64_t{3600} * 1000 * 1000 * 1000;
  // Zero is the "unknown unit" answer; the caller turns it into an error.
  return 0;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  auto invalid = [&] { return Error::New("time: invalid duration " + QuoteForError(orig)); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only a bare zero, signed or not, may omit its unit; "5" alone fails later as a missing unit.
  if (s == "0") return Duration::zero();
  if (s.empty()) return invalid();

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return invalid();
    // Integer part.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // This check comes before the multiply so the uint64 never wraps; the result is still
      // bounded by 2^63.
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction: digits beyond what fits are ignored.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        if (overflow) continue;
        // Once f can no longer grow, any further digits are skipped without changing scale, so
        // they do not count.
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        const uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // A lone "." with no digits on either side is rejected.
    if (!pre && !post) return invalid();
    // Unit.
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !IsDigit(s[u])) ++u;
    if (u == 0) return Error::New("time: missing unit in duration " + QuoteForError(orig));
    const std::string_view unit_text = s.substr(0, u);
    s.remove_prefix(u);
    const uint64_t unit = UnitNanos(unit_text);
    if (unit == 0) {
      return Error::New("time: unknown unit " + QuoteForError(unit_text) + " in duration " +
                        QuoteForError(orig));
    }
    // Example "1.5h": v=1, f=5, scale=10 and unit=3.6e12, so v becomes 3.6e12, plus
    // 5*(3.6e12/10)=1.8e12, giving 5.4e12.
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // A double is exact enough here: the fraction of one hour is at most 3.6e12 ns.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    total += v;
    if (total > kLimit) return invalid();
  }
  if (neg) {
    // total <= 2^63 here; 2^63 itself is the most negative value.
    if (total == kLimit) return Duration::min();
    return Duration(-static_cast<int64_t>(total));
  }
  // The positive range ends one below the negative one, at 2^63-1.
  if (total > kLimit - 1) return invalid();
  return Duration(static_cast<int64_t>(total));
}

namespace {

// Writes v / 10^prec's fraction (".123", trailing zeros dropped, nothing when
// zero) into the tail of buf ending at w; returns the new start and v / 10^prec.
size_t FormatFraction(char* buf, size_t w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t FormatInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(Duration d) {
  // Forty bytes hold the longest output, the hours form of Duration::min.
  std::array<char, 40> buf{};
  size_t w = buf.size();
  const int64_t n = d.count();
  const bool neg = n < 0;
  // Negating in unsigned arithmetic keeps Duration::min from overflowing.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  // Example 1500000ns: prec 6 and the unit 'm'. FormatFraction drops five zeros, prints "5" then
  // ".", and leaves u=1, which gives "1.5ms".
  if (u < 1000000000ULL) {
    if (u == 0) return "0s";
    int prec = 0;
    buf[--w] = 's';
    if (u < 1000ULL) {
      buf[--w] = 'n';
    } else if (u < 1000000ULL) {
      prec = 3;
      buf[--w] = '\xB5';  // µ, the micro sign, as two bytes
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = FormatFraction(buf.data(), w, u, prec);
    w = FormatInt(buf.data(), w, u);
  } else {
    buf[--w] = 's';
    w = FormatFraction(buf.data(), w, u, 9);
    w = FormatInt(buf.data(), w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf.data(), w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf.data(), w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf.data() + w, buf.size() - w);
}

Duration SaturatingMul(Duration d, int64_t n) {
  int64_t out = 0;
  if (__builtin_mul_overflow(d.count(), n, &out)) {
    // Overflow can only happen when n is nonzero, so the sign of the true product is the XOR of
    // the two operand signs.
    return (d.count() < 0) != (n < 0) ? Duration::min() : Duration::max();
  }
  return Duration(out);
}

}  // namespace base
