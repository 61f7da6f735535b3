/*
 * Parses subcommand options into variables the caller owns. Each String, URL, Int, Bool or
 * Duration call writes its default into the target and registers a Flag in flags_. Parse then
 * walks args_ through ParseOne, which stores each value through Set and leaves only the arguments
 * after the options in args_. The integer helpers read a base prefix and '_' separators and report
 * syntax and range errors separately. Every error goes to err_, followed by the usage text from
 * PrintUsage and PrintDefaults; Define aborts on a name defined twice.
 */
#include "cli/flags.h"

#include <cstdlib>
#include <limits>
#include <utility>

#include "base/text.h"
#include "net/url.h"

namespace pemblet::cli {
namespace {

// ASCII letters to lower case; other bytes keep a value that no letter or
// digit test below accepts.
unsigned char Lower(unsigned char c) { return static_cast<unsigned char>(c | 0x20); }

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Whether the '_' separators of an integer text stand only between digits
// (a base prefix counts as a digit).
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  size_t i = 0;
  // The sign is dropped so that a base prefix after it is still found: for "-0x_1" the scan starts
  // after "0x" with saw '0', so the underscore right after the prefix is accepted.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    const unsigned char p = Lower(static_cast<unsigned char>(s[1]));
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      saw = '0';
      hex = p == 'x';
    }
  }
  // For "1__2" the second '_' sees saw '_' and fails; for "1_" the loop ends on '_' and the final
  // test fails.
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (IsDigit(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

enum class NumError { kNone, kSyntax, kRange };

// An unsigned 64-bit integer whose base comes from its prefix: 0b, 0o, 0x
// (either case), a leading 0 alone for octal, decimal otherwise. A value too
// large is a range error as soon as the digits read so far overflow, even if
// a later byte is not a digit.
NumError ParseUnsigned(std::string_view s0, uint64_t& out) {
  if (s0.empty()) return NumError::kSyntax;
  std::string_view s = s0;
  unsigned base = 10;
  if (s[0] == '0') {
    // The prefix letter counts only when a byte follows it, so "0x" alone reads as octal with the
    // digit 'x' and is a syntax error, while "0" alone is octal 0.
    const unsigned char p = s.size() >= 3 ? Lower(static_cast<unsigned char>(s[1])) : 0;
    if (p == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (p == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t cutoff = kMax / base + 1;  // smallest n with n * base > kMax
  bool underscores = false;
  uint64_t n = 0;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (IsDigit(c)) {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = Lower(c) - 'a' + 10u;
    } else {
      return NumError::kSyntax;
    }
    if (d >= base) return NumError::kSyntax;
    // Tested before the multiply so that n * base cannot wrap. The add can still carry past the
    // maximum: for "18446744073709551616", n reaches 1844674407370955161, times 10 gives
    // 18446744073709551610, and adding 6 wraps, which the next test catches.
    if (n >= cutoff) return NumError::kRange;
    n *= base;
    const uint64_t n1 = n + d;
    if (n1 < n) return NumError::kRange;
    n = n1;
  }
  // Separators are skipped in the scan and checked afterwards against the whole text, prefix
  // included: "1_000" gives 1000, but "_1" and "0x__1" fail.
  if (underscores && !UnderscoresOk(s0)) return NumError::kSyntax;
  out = n;
  return NumError::kNone;
}

// A signed 64-bit integer: an optional sign, then ParseUnsigned's form.
NumError ParseSigned(std::string_view s, int64_t& out) {
  if (s.empty()) return NumError::kSyntax;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  uint64_t un = 0;
  if (const NumError e = ParseUnsigned(s, un); e != NumError::kNone) return e;
  // kLimit is 2^63. int64_t holds -2^63 but not +2^63, so a positive value must stay below kLimit
  // while a negative one may equal it.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (!neg && un >= kLimit) return NumError::kRange;
  if (neg && un > kLimit) return NumError::kRange;
  if (neg) {
    // -2^63 is assigned directly because it cannot be written as the negation of a positive
    // int64_t.
    out = un == kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(un);
  } else {
    out = static_cast<int64_t>(un);
  }
  return NumError::kNone;
}

bool ParseBool(std::string_view s, bool& out) {
  // Only these exact spellings are accepted, so "yes" or "tRue" is a parse error.
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    out = false;
    return true;
  }
  return false;
}


}  // namespace

FlagSet::FlagSet(std::string name, std::string usage_line, Output& err)
    : name_(std::move(name)), err_(err), usage_line_(std::move(usage_line)) {}

FlagSet::FlagSet(std::string name, Output& err) : name_(std::move(name)), err_(err) {}

void FlagSet::Define(std::string name, Flag flag) {
  // emplace leaves the first definition in place, and it->first names the duplicate in the
  // message.
  const auto [it, inserted] = flags_.emplace(std::move(name), std::move(flag));
  if (!inserted) {
    // Two definitions of one name are a programming error in the caller.
    err_ << name_ << " flag redefined: " << it->first << '\n';
    std::abort();
  }
}

void FlagSet::String(std::string name, std::string* target, std::string def, std::string help) {
  *target = def;
  // The default is written into the target at once, so the target holds it when the flag is never
  // given. An empty default counts as zero, and PrintDefaults then shows no "(default …)".
  const bool zero = def.empty();
  Define(std::move(name), Flag{Kind::kString, target, std::move(help), std::move(def), zero});
}

void FlagSet::URL(std::string name, std::string* target, std::string def, std::string help) {
  *target = def;
  const bool zero = def.empty();
  // The target keeps the default as given, while the help text shows base::http::RedactURL of it.
  Define(std::move(name),
         Flag{Kind::kString, target, std::move(help), base::http::RedactURL(def), zero});
}

void FlagSet::Int(std::string name, int64_t* target, int64_t def, std::string help) {
  *target = def;
  Define(std::move(name), Flag{Kind::kInt, target, std::move(help), std::to_string(def), def == 0});
}

void FlagSet::Bool(std::string name, bool* target, bool def, std::string help) {
  *target = def;
  // A false default counts as zero, so only a true default is shown in the help.
  Define(std::move(name), Flag{Kind::kBool, target, std::move(help), def ? "true" : "false", !def});
}

void FlagSet::Duration(std::string name, base::Duration* target, base::Duration def,
                       std::string help) {
  *target = def;
  // The help shows the default through base::FormatDuration; a zero duration shows none.
  Define(std::move(name), Flag{Kind::kDuration, target, std::move(help),
                               base::FormatDuration(def), def == base::Duration::zero()});
}

// Chooses the parser by flag.kind and writes through the matching pointer held in the target
// variant. A failed parse leaves the target as it was.
FlagSet::SetError FlagSet::Set(const Flag& flag, std::string_view value) {
  switch (flag.kind) {
    case Kind::kString:
      *std::get<std::string*>(flag.target) = std::string(value);
      return SetError::kNone;
    case Kind::kInt: {
      int64_t v = 0;
      switch (ParseSigned(value, v)) {
        case NumError::kNone:
          *std::get<int64_t*>(flag.target) = v;
          return SetError::kNone;
        case NumError::kSyntax:
          return SetError::kParse;
        case NumError::kRange:
          return SetError::kRange;
      }
      return SetError::kParse;
    }
    case Kind::kBool: {
      bool v = false;
      if (!ParseBool(value, v)) return SetError::kParse;
      *std::get<bool*>(flag.target) = v;
      return SetError::kNone;
    }
    case Kind::kDuration: {
      // Every refusal, an overflow included, reads as a parse error.
      base::Result<base::Duration> d = base::ParseDuration(value);
      if (!d.ok()) return SetError::kParse;
      *std::get<base::Duration*>(flag.target) = *d;
      return SetError::kNone;
    }
  }
  return SetError::kParse;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  // Works on a copy. When ParseOne stops, the consumed options are erased, so for {"-json",
  // "extra"} args_ is left as {"extra"}. On an error, the failing flag is erased too.
  args_ = args;
  pos_ = 0;
  Outcome outcome = Outcome::kOk;
  while (ParseOne(outcome)) {
  }
  args_.erase(args_.begin(), args_.begin() + static_cast<std::ptrdiff_t>(pos_));
  pos_ = 0;
  return outcome;
}

bool FlagSet::ParseOne(Outcome& outcome) {
  // Reset on every call, so stopping at a positional argument or at "--" reports kOk.
  outcome = Outcome::kOk;
  if (pos_ >= args_.size()) return false;
  const std::string& arg = args_[pos_];
  // A lone "-" or any text not starting with '-' ends the options and stays in args_.
  if (arg.size() < 2 || arg[0] != '-') return false;
  size_t hyphens = 1;
  if (arg[1] == '-') {
    hyphens = 2;
    if (arg.size() == 2) {  // "--" ends the options and is consumed
      ++pos_;
      return false;
    }
  }
  std::string_view name = std::string_view(arg).substr(hyphens);
  // Refuses "---x", "-=x" and "--=x".
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    outcome = Fail("bad flag syntax: " + arg);
    return false;
  }
  // Consumed before the lookup, so even an unknown flag is gone from args_ after Parse.
  ++pos_;

  // A joined value; the name itself never starts with '=' here.
  bool has_value = false;
  std::string_view value;
  // For "--config=a.json", name becomes "config" and value "a.json". For "-x=" the value is empty
  // but present.
  if (const size_t eq = name.find('=', 1); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    has_value = true;
    name = name.substr(0, eq);
  }

  const auto it = flags_.find(name);
  if (it == flags_.end()) {
    // -h and -help mean help only when the caller has defined neither; the usage then goes to err_
    // and parsing stops with kHelp.
    if (name == "help" || name == "h") {
      PrintUsage();
      outcome = Outcome::kHelp;
      return false;
    }
    outcome = Fail("flag provided but not defined: -" + std::string(name));
    return false;
  }
  const Flag& flag = it->second;

  // A boolean never takes the next argument: "-json false" sets true and leaves "false" as a
  // positional argument. Only "-json=false" sets it false.
  if (flag.kind == Kind::kBool) {
    if (!has_value) value = "true";
    if (Set(flag, value) != SetError::kNone) {
      outcome = Fail("invalid boolean value " + base::Quote(value) + " for -" + std::string(name) +
                     ": parse error");
      return false;
    }
    return true;
  }

  // Any other kind takes the next argument whatever it looks like, so "-config -json" sets config
  // to "-json".
  if (!has_value && pos_ < args_.size()) {
    value = args_[pos_];
    ++pos_;
    has_value = true;
  }
  if (!has_value) {
    outcome = Fail("flag needs an argument: -" + std::string(name));
    return false;
  }
  if (const SetError e = Set(flag, value); e != SetError::kNone) {
    outcome = Fail("invalid value " + base::Quote(value) + " for flag -" + std::string(name) +
                   ": " + (e == SetError::kRange ? "value out of range" : "parse error"));
    return false;
  }
  return true;
}

// Writes the message line first, then the full usage, both on err_.
FlagSet::Outcome FlagSet::Fail(const std::string& line) {
  err_ << line << '\n';
  PrintUsage();
  return Outcome::kError;
}

void FlagSet::PrintUsage() const {
  // Set only by the three-argument constructor; otherwise the heading depends on whether name_ is
  // empty.
  if (usage_line_) {
    err_ << *usage_line_ << '\n';
  } else if (name_.empty()) {
    err_ << "Usage:\n";
  } else {
    err_ << "Usage of " << name_ << ":\n";
  }
  PrintDefaults();
}

void FlagSet::PrintDefaults() const {
  for (const auto& [name, flag] : flags_) {
    std::string entry = "  -" + name;

    // A name in back quotes inside the help text replaces the kind word;
    // the quotes themselves are dropped.
    std::string kind_word;
    std::string help = flag.help;
    bool quoted = false;
    // Only the first pair of back quotes counts. A help text of "read `file`" gives the kind word
    // "file" and the help "read file".
    if (const size_t open = help.find('`'); open != std::string::npos) {
      if (const size_t close = help.find('`', open + 1); close != std::string::npos) {
        kind_word = help.substr(open + 1, close - open - 1);
        help = help.substr(0, open) + kind_word + help.substr(close + 1);
        quoted = true;
      }
    }
    if (!quoted) {
      switch (flag.kind) {
        case Kind::kString:
          kind_word = "string";
          break;
        case Kind::kInt:
          kind_word = "int";
          break;
        case Kind::kBool:
          // Booleans get no kind word, since they take no separate value.
          break;
        case Kind::kDuration:
          kind_word = "duration";
          break;
      }
    }
    if (!kind_word.empty()) {
      entry += ' ';
      entry += kind_word;
    }
    // A one-letter boolean keeps its help on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    // Each further line of a multi-line help gets the same indent.
    entry += base::ReplaceAll(help, "\n", "\n    \t");
    if (!flag.def_is_zero) {
      entry += " (default ";
      // String defaults are quoted, as in (default "x"). Other kinds are shown bare, as in
      // (default 5s).
      entry += flag.kind == Kind::kString ? base::Quote(flag.def_text) : flag.def_text;
      entry += ')';
    }
    entry += '\n';
    err_ << entry;
  }
}

}  // namespace pemblet::cli
