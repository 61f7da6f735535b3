// Small text helpers for tests.
#ifndef PEMBLET_TESTKIT_TEXT_H_
#define PEMBLET_TESTKIT_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// The arguments with `placeholder` replaced by `value` in each.
std::vector<std::string> FillIn(const std::vector<std::string>& args, std::string_view placeholder,
                                std::string_view value);

}  // namespace testkit

#endif  // PEMBLET_TESTKIT_TEXT_H_
