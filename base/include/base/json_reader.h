// JSON reading: builds nlohmann-json values from text and never throws.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"

namespace base::json {

// The error of Parse and ParseFirst for text that is not JSON. Text() is
// the fault in words, such as "invalid character 'x' looking for beginning
// of value", "invalid character ']' after top-level value" or "unexpected
// end of JSON input"; Offset() is the byte offset in the input at which the
// fault was found (the input's length for a premature end).
class SyntaxError : public ErrorPayload {
 public:
  SyntaxError(std::string message, size_t offset) : message_(std::move(message)), offset_(offset) {}
  std::string Text() const override { return message_; }
  size_t Offset() const { return offset_; }

 private:
  std::string message_;
  size_t offset_;
};

// Parses exactly one JSON value, with optional white space (space, tab,
// line feed, carriage return) around it; anything else after it is an
// error. Never throws.
//   - Bytes that are not valid UTF-8 inside strings are read as U+FFFD,
//     one for each byte; elsewhere they are an invalid character.
//   - A UTF-8 byte-order mark is not skipped: it is an invalid character
//     like any other text before the value.
//   - A member name that occurs twice keeps its last value.
//   - A number without fraction and exponent that fits in 64 bits becomes
//     an integer (signed, or unsigned above the signed range); any other
//     number becomes a double. A number beyond the range of a double is an
//     error ("number 1e400 is out of range"); one too small for it reads as
//     zero.
//   - Nesting deeper than kMaxDepth arrays and objects is an error.
// Syntax errors carry a SyntaxError payload; an out-of-range number is
// reported only if the text is otherwise well formed.
Result<Value> Parse(std::string_view text);

// Parses the first JSON value of text, after optional white space, and
// ignores whatever follows it (a reader of one value from a stream). An
// empty or blank text is "unexpected end of JSON input".
Result<Value> ParseFirst(std::string_view text);
// The same, with object members in the order of the text: a member name
// that occurs again moves to its later place with its later value. For
// readers that match names themselves (without regard to case, say) and
// must let the later of two matching members win.
//
// With `numbers`, the text of every number is also kept there as written,
// by the number's place as a JSON Pointer ("/checks/0/min_days"), for
// messages that show a number as the document has it (a double would show
// -9223372036854775809 rounded). A place that occurs twice keeps its later
// number.
using NumberTexts = std::map<std::string, std::string>;
Result<OrderedValue> ParseFirstOrdered(std::string_view text, NumberTexts* numbers = nullptr);

}  // namespace base::json
