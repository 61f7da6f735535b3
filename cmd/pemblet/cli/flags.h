// The option parser shared by every subcommand.
//
// A FlagSet holds the options of one subcommand: text, integer, boolean and
// duration options, each with a name, a target variable, a default and a
// help text. Parse reads the arguments from left to right:
//
//   -name / --name            an option (one or two hyphens, same meaning)
//   -name=value               a value joined with '='
//   -name value               a value option takes the next argument,
//                             whatever it looks like ("-body -" gives "-")
//   -flag, -flag=false        a boolean sets with no value, and accepts a
//                             joined 1 0 t f T F true false TRUE FALSE
//                             True False
//   word, "-", "--"           stop; "--" itself is consumed and the rest
//                             (Args) is positional
//
// -h, -help, --h, --help (unless defined) write the usage and give
// Outcome::kHelp. Any other problem writes one diagnostic line to the error
// stream, then the usage, and gives Outcome::kError. The wording of
// the diagnostics and the layout of the option listing are fixed: callers
// and scripts see them byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/duration.h"
#include "cli/streams.h"

namespace pemblet::cli {

class FlagSet {
 public:
  enum class Outcome { kOk, kHelp, kError };

  // The usage is `usage_line`, a line break and the option listing, e.g.
  // "用法：pemblet send [选项]".
  FlagSet(std::string name, std::string usage_line, Output& err);
  // The usage is the standard heading "Usage of <name>:" (or "Usage:" for
  // an empty name), a line break and the option listing.
  FlagSet(std::string name, Output& err);

  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Defines an option and sets *target to `def` at once. `def` is also the
  // default that the listing shows. Each name may be defined only once;
  // `target` must outlive the FlagSet.
  void String(std::string name, std::string* target, std::string def, std::string help);
  // A text option that holds a URL: like String, but the listing shows the
  // default with its password hidden (base::http::RedactURL), since the
  // default may come from the environment.
  void URL(std::string name, std::string* target, std::string def, std::string help);
  // Decimal with an optional sign, or a base prefix 0x 0o 0b (a leading 0
  // alone means octal), '_' between digits allowed; 64-bit signed range.
  void Int(std::string name, int64_t* target, int64_t def, std::string help);
  void Bool(std::string name, bool* target, bool def, std::string help);
  void Duration(std::string name, base::Duration* target, base::Duration def, std::string help);

  // Parses `args` (the arguments after the subcommand's name). Targets of
  // the options seen are updated as they are read; the last value wins.
  Outcome Parse(const std::vector<std::string>& args);
  // The positional arguments left after Parse.
  const std::vector<std::string>& Args() const { return args_; }

  // Writes the usage to the error stream.
  void PrintUsage() const;
  // Writes the option listing alone: options sorted by name, each as
  //   "  -name kind\n    \thelp (default value)\n".
  void PrintDefaults() const;

  const std::string& name() const { return name_; }
  Output& output() const { return err_; }

 private:
  enum class Kind { kString, kInt, kBool, kDuration };
  struct Flag {
    Kind kind;
    std::variant<std::string*, int64_t*, bool*, base::Duration*> target;
    std::string help;
    std::string def_text;  // the default as the listing prints it
    bool def_is_zero;      // whether the listing leaves the default out
  };
  // What setting a value can go wrong with; the texts are the reasons that
  // the diagnostics show.
  enum class SetError { kNone, kParse, kRange };

  void Define(std::string name, Flag flag);
  static SetError Set(const Flag& flag, std::string_view value);
  // Reads one option at args_[pos_]. Returns false when parsing stops,
  // with `outcome` telling why.
  bool ParseOne(Outcome& outcome);
  Outcome Fail(const std::string& line);

  std::string name_;
  Output& err_;
  std::optional<std::string> usage_line_;  // none: the standard heading
  std::map<std::string, Flag, std::less<>> flags_;  // byte order of names
  std::vector<std::string> args_;
  size_t pos_ = 0;  // next argument to read during Parse
};

}  // namespace pemblet::cli
