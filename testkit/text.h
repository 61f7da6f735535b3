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

// Whether `s` is valid UTF-8: no stray or missing continuation bytes, no
// overlong forms, surrogates or values beyond U+10FFFF.
bool ValidUtf8(std::string_view s);

}  // namespace testkit

#endif  // PEMBLET_TESTKIT_TEXT_H_
