// Fuzzes the option parser: the input, split at NUL bytes, is the argument
// list of an option set with one option of each kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "base/duration.h"
#include "cli/flags.h"

namespace {

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(std::move(current));

  pemblet::cli::Output err;  // in memory, dropped after each input
  std::string text;
  int64_t number = 0;
  bool flag = false;
  base::Duration duration{};
  pemblet::cli::FlagSet fs("fuzz", "用法：pemblet fuzz [选项]", err);
  fs.String("text", &text, "默认", "文本");
  fs.Int("number", &number, 3, "整数");
  fs.Bool("flag", &flag, false, "开关");
  fs.Duration("duration", &duration, 10 * base::kSecond, "时长");

  const auto outcome = fs.Parse(args);

  // What is left over is always a tail of the arguments.
  const std::vector<std::string>& rest = fs.Args();
  if (rest.size() > args.size()) std::abort();
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != args[args.size() - rest.size() + i]) std::abort();
  }
  // A successful parse stops only at the end, at a word, or at a lone "-"
  // (a "--" is consumed).
  if (outcome == pemblet::cli::FlagSet::Outcome::kOk && !rest.empty()) {
    const std::string& first = rest.front();
    if (first.size() >= 2 && first[0] == '-') {
      const bool after_double = rest.size() < args.size() &&
                                args[args.size() - rest.size() - 1] == "--";
      if (!after_double) std::abort();
    }
  }
  return 0;
}
