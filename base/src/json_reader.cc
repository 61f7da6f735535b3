#include "base/json_reader.h"

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <system_error>
#include <type_traits>
#include <vector>

#include "base/text.h"

namespace base::json {
namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// V is Value (members sorted by name) or OrderedValue (members in the
// order of the text).
template <class V>
class Parser {
 public:
  explicit Parser(std::string_view text, NumberTexts* numbers = nullptr)
      : s_(text), numbers_(numbers) {}

  // Parses one value after optional white space. With whole, only white
  // space may follow it.
  Result<V> Run(bool whole) {
    V v;
    if (!ParseV(v)) return Fail();
    if (whole) {
      SkipSpace();
      if (pos_ < s_.size()) {
        SetError(pos_, "after top-level value");
        return Fail();
      }
    }
    if (range_error_) return range_error_;
    return v;
  }

 private:
  struct Frame {
    V container;
    std::string key;  // the pending member name of an object
  };

  // A member name that occurs again replaces the earlier member; in an
  // ordered object the member moves to the later place.
  static void SetMember(V& obj, std::string key, V v) {
    auto& members = obj.template get_ref<typename V::object_t&>();
    if constexpr (std::is_same_v<V, OrderedValue>) {
      members.erase(key);
      members.emplace_back(std::move(key), std::move(v));
    } else {
      members[std::move(key)] = std::move(v);
    }
  }

  Error Fail() { return Error::Of(SyntaxError(std::move(message_), offset_)); }

  // "invalid character 'c' <context>" for the character at `at`.
  bool SetError(size_t at, std::string_view context) {
    std::string ch;
    if (s_[at] == '\'') {
      ch = "'\\''";
    } else if (s_[at] == '"') {
      ch = "'\"'";
    } else {
      // The character as %q shows it, in single quotes; a byte that is not
      // valid UTF-8 shows as \xNN.
      const std::string q = Quote(s_.substr(at, DecodeRune(s_, at).size));
      ch.reserve(q.size());
      ch.push_back('\'');
      ch.append(q, 1, q.size() - 2);
      ch.push_back('\'');
    }
    message_ = "invalid character " + ch + " " + std::string(context);
    offset_ = at;
    return false;
  }

  bool SetEnd() {
    message_ = "unexpected end of JSON input";
    offset_ = s_.size();
    return false;
  }

  void SkipSpace() {
    while (pos_ < s_.size() && IsJsonSpace(s_[pos_])) ++pos_;
  }

  // Skips white space and reports whether a byte follows.
  bool More() {
    SkipSpace();
    return pos_ < s_.size() || SetEnd();
  }

  // Reads a member name at pos_ (which must be a quote) and the colon
  // after it.
  bool ParseKey(std::string& key) {
    if (s_[pos_] != '"') return SetError(pos_, "looking for beginning of object key string");
    key.clear();
    if (!ParseString(key)) return false;
    if (!More()) return false;
    if (s_[pos_] != ':') return SetError(pos_, "after object key");
    ++pos_;
    return true;
  }

  bool Push(V container) {
    if (stack_.size() >= kMaxDepth) {
      message_ = "exceeded max nesting depth of " + std::to_string(kMaxDepth);
      offset_ = pos_;
      return false;
    }
    stack_.push_back(Frame{std::move(container), {}});
    ++pos_;
    return true;
  }

  // An iterative parser: the open arrays and objects are on stack_, so deep
  // nesting uses no native stack.
  bool ParseV(V& result) {
    V v;
    for (;;) {
      // Expecting the start of a value.
      if (!More()) return false;
      const char c = s_[pos_];
      bool complete = true;
      if (c == '{') {
        if (!Push(V::object())) return false;
        if (!More()) return false;
        if (s_[pos_] == '}') {
          ++pos_;
          v = std::move(stack_.back().container);
          stack_.pop_back();
        } else {
          if (!ParseKey(stack_.back().key)) return false;
          complete = false;
        }
      } else if (c == '[') {
        if (!Push(V::array())) return false;
        if (!More()) return false;
        if (s_[pos_] == ']') {
          ++pos_;
          v = std::move(stack_.back().container);
          stack_.pop_back();
        } else {
          complete = false;
        }
      } else if (c == '"') {
        std::string str;
        if (!ParseString(str)) return false;
        v = std::move(str);
      } else if (c == 't') {
        if (!ParseLiteral("true")) return false;
        v = true;
      } else if (c == 'f') {
        if (!ParseLiteral("false")) return false;
        v = false;
      } else if (c == 'n') {
        if (!ParseLiteral("null")) return false;
        v = nullptr;
      } else if (c == '-' || IsDigit(c)) {
        const size_t start = pos_;
        if (!ParseNumber(v)) return false;
        if (numbers_) (*numbers_)[Pointer()] = std::string(s_.substr(start, pos_ - start));
      } else {
        return SetError(pos_, "looking for beginning of value");
      }
      if (!complete) continue;

      // A value is complete: put it into its container, and close every
      // container that ends here.
      for (;;) {
        if (stack_.empty()) {
          result = std::move(v);
          return true;
        }
        Frame& top = stack_.back();
        if (top.container.is_array()) {
          top.container.template get_ref<typename V::array_t&>().push_back(std::move(v));
          if (!More()) return false;
          if (s_[pos_] == ',') {
            ++pos_;
            break;
          }
          if (s_[pos_] != ']') return SetError(pos_, "after array element");
        } else {
          SetMember(top.container, std::move(top.key), std::move(v));
          if (!More()) return false;
          if (s_[pos_] == ',') {
            ++pos_;
            if (!More()) return false;
            if (!ParseKey(top.key)) return false;
            break;
          }
          if (s_[pos_] != '}') return SetError(pos_, "after object key:value pair");
        }
        ++pos_;
        v = std::move(top.container);
        stack_.pop_back();
      }
    }
  }

  // The JSON Pointer of the value being read.
  std::string Pointer() const {
    std::string out;
    for (const Frame& f : stack_) {
      out += '/';
      if (f.container.is_array()) {
        out += std::to_string(f.container.size());
        continue;
      }
      for (char c : f.key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
      }
    }
    return out;
  }

  bool ParseLiteral(std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k, ++pos_) {
      if (pos_ >= s_.size()) return SetEnd();
      if (s_[pos_] != word[k]) {
        return SetError(pos_, "in literal " + std::string(word) + " (expecting '" + word[k] + "')");
      }
    }
    return true;
  }

  // Four hexadecimal digits at s_[at]; -1 if they are not there.
  int Hex4(size_t at) const {
    if (s_.size() - at < 4) return -1;
    int r = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int h = HexDigitValue(s_[at + k]);
      if (h < 0) return -1;
      r = r * 16 + h;
    }
    return r;
  }

  bool ParseString(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
      // Copy the run of plain ASCII bytes in one go.
      const size_t run = pos_;
      while (pos_ < s_.size()) {
        const auto b = static_cast<unsigned char>(s_[pos_]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++pos_;
      }
      out.append(s_.substr(run, pos_ - run));
      if (pos_ >= s_.size()) return SetEnd();
      const auto b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) return SetError(pos_, "in string literal");
      if (b >= 0x80) {
        const DecodedRune d = DecodeRune(s_, pos_);
        if (d.rune == 0xFFFD && d.size == 1) {
          AppendRune(out, 0xFFFD);
        } else {
          out.append(s_.substr(pos_, d.size));
        }
        pos_ += d.size;
        continue;
      }
      // An escape.
      ++pos_;
      if (pos_ >= s_.size()) return SetEnd();
      const char e = s_[pos_];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          if (!CheckHex4(pos_ + 1)) return false;
          auto r = static_cast<char32_t>(Hex4(pos_ + 1));
          pos_ += 4;
          if (r >= 0xD800 && r <= 0xDFFF) {
            // A high surrogate followed by an escaped low one is a pair;
            // any other surrogate reads as U+FFFD.
            int low = -1;
            if (r < 0xDC00 && s_.size() - pos_ > 6 && s_[pos_ + 1] == '\\' && s_[pos_ + 2] == 'u') {
              low = Hex4(pos_ + 3);
            }
            if (low >= 0xDC00 && low <= 0xDFFF) {
              r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
              pos_ += 6;
            } else {
              r = 0xFFFD;
            }
          }
          AppendRune(out, r);
          break;
        }
        default:
          return SetError(pos_, "in string escape code");
      }
      ++pos_;
    }
  }

  // Checks that four hexadecimal digits start at `at`, reporting the first
  // fault.
  bool CheckHex4(size_t at) {
    for (size_t k = at; k < at + 4; ++k) {
      if (k >= s_.size()) return SetEnd();
      if (HexDigitValue(s_[k]) < 0) return SetError(k, "in \\u hexadecimal character escape");
    }
    return true;
  }

  bool ScanDigits() {
    const size_t start = pos_;
    while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    return pos_ > start;
  }

  bool ParseNumber(V& v) {
    const size_t start = pos_;
    if (s_[pos_] == '-') {
      ++pos_;
      if (pos_ >= s_.size()) return SetEnd();
      if (!IsDigit(s_[pos_])) return SetError(pos_, "in numeric literal");
    }
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      ScanDigits();
    }
    bool integer = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integer = false;
      ++pos_;
      if (pos_ >= s_.size()) return SetEnd();
      if (!ScanDigits()) return SetError(pos_, "after decimal point in numeric literal");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integer = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size()) return SetEnd();
      if (!ScanDigits()) return SetError(pos_, "in exponent of numeric literal");
    }
    const std::string_view text = s_.substr(start, pos_ - start);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (integer) {
      int64_t i = 0;
      if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last) {
        v = i;
        return true;
      }
      uint64_t u = 0;
      if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last) {
        v = u;
        return true;
      }
    }
    // strtod rather than from_chars: the latter drags libm into the
    // executable. The program never changes its locale, so '.' is the point.
    const std::string digits(text);
    errno = 0;
    const double d = std::strtod(digits.c_str(), nullptr);
    if (errno != ERANGE) {
      v = d;
      return true;
    }
    // Out of range: too large is an error, too small reads as the nearest
    // value strtod found (a subnormal or zero).
    const bool negative = text[0] == '-';
    if (Overflows(text)) {
      if (!range_error_) {
        std::string shown(text.substr(0, 64));
        if (text.size() > 64) shown += "...";
        range_error_ = Error::New("number " + shown + " is out of range");
      }
      v = negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    } else {
      v = d;
    }
    return true;
  }

  // Whether a well-formed number that a double cannot hold is too large
  // (rather than too small): its value is 0.d... × 10^e with e > 0.
  static bool Overflows(std::string_view text) {
    size_t i = text[0] == '-' ? 1 : 0;
    long long e = 0;  // the decimal exponent of the first significant digit
    bool found = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      if (!found && text[i] != '0') {
        found = true;
        e = 0;
      }
      if (found) ++e;
    }
    if (i < text.size() && text[i] == '.') {
      ++i;
      for (long long k = 0; i < text.size() && IsDigit(text[i]); ++i, ++k) {
        if (!found && text[i] != '0') {
          found = true;
          e = -k;
        }
      }
    }
    if (!found) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      bool neg = false;
      if (text[i] == '+' || text[i] == '-') neg = text[i++] == '-';
      long long x = 0;
      for (; i < text.size(); ++i) {
        if (x < 1000000000) x = x * 10 + (text[i] - '0');
      }
      e += neg ? -x : x;
    }
    return e > 0;
  }

  std::string_view s_;
  NumberTexts* numbers_;
  size_t pos_ = 0;
  std::vector<Frame> stack_;
  std::string message_;
  size_t offset_ = 0;
  Error range_error_;
};

}  // namespace

Result<Value> Parse(std::string_view text) { return Parser<Value>(text).Run(true); }

Result<Value> ParseFirst(std::string_view text) { return Parser<Value>(text).Run(false); }

Result<OrderedValue> ParseFirstOrdered(std::string_view text, NumberTexts* numbers) {
  return Parser<OrderedValue>(text, numbers).Run(false);
}

}  // namespace base::json
