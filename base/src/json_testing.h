// Shorthands for the JSON tests: a value from text and text from a value,
// with a test failure instead of an error.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "base/json_writer.h"

namespace base::json {

inline std::string EncodeOrDie(const Value& v) {
  Result<std::string> r = Encode(v);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : std::string();
}

inline Value ParseOrDie(std::string_view text) {
  Result<Value> r = Parse(text);
  EXPECT_TRUE(r.ok()) << "parsing " << text << ": " << r.error().Text();
  return r.ok() ? *r : Value();
}

}  // namespace base::json
