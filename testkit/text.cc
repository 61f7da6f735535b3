#include "testkit/text.h"

namespace testkit {

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

std::vector<std::string> FillIn(const std::vector<std::string>& args, std::string_view placeholder,
                                std::string_view value) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const std::string& a : args) out.push_back(ReplaceAll(a, placeholder, value));
  return out;
}

}  // namespace testkit
