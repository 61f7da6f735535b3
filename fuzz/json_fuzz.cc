// The JSON reader and writer: reading never crashes, whatever was read can
// be written, and what is written reads back as the same value (numbers
// compared as the doubles that the writer writes) and writes the same text
// again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "base/json_writer.h"

namespace {

using base::json::Value;

bool SameValue(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!SameValue(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    auto ib = b.items().begin();
    for (const auto& [key, item] : a.items()) {
      if (key != ib.key() || !SameValue(item, ib.value())) return false;
      ++ib;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<Value> first = base::json::ParseFirst(text);
  base::Result<Value> v = base::json::Parse(text);
  if (!v.ok()) return 0;
  // Text that is one whole value also starts with that value.
  if (!first.ok() || *first != *v) std::abort();

  std::string out;
  // Parsed values hold no NaN or infinity, so writing cannot fail.
  if (base::json::AppendValue(out, *v)) std::abort();
  base::Result<Value> again = base::json::Parse(out);
  if (!again.ok() || !SameValue(*v, *again)) std::abort();
  std::string out2;
  if (base::json::AppendValue(out2, *again) || out2 != out) std::abort();
  return 0;
}
