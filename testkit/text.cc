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

}  // namespace testkit
