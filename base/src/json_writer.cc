/*
 * Turns a Value into compact JSON text. AppendValueAt walks the value recursively. It writes
 * object names in the map's byte order, sends every number through AppendNumber as a double, and
 * sends strings through AppendString, which escapes them for embedding in HTML and script.
 * AppendValue cuts its output back to the starting length on any error, and Encode builds a fresh
 * string from depth zero. ObjectWriter writes one object member by member, in call order, into a
 * caller's string; its constructor writes the opening brace and Close the closing one.
 */
#include "base/json_writer.h"

#include <charconv>
#include <cmath>
#include <string>

#include "base/text.h"

namespace base::json {
namespace {

Error TooDeep() { return Error::New("json: exceeded max nesting depth of " + std::to_string(kMaxDepth)); }

// Writes v, whose arrays and objects are nested `depth` deep around it. The
// recursion is bounded by kMaxDepth, so a value built by hand that nests
// deeper is refused rather than run off the end of a small stack.
Error AppendValueAt(std::string& out, const Value& v, size_t depth) {
  // Only arrays and objects count toward depth; scalars are written at any depth.
  switch (v.type()) {
    case Value::value_t::null:
      out.append("null");
      return {};
    case Value::value_t::boolean:
      out.append(v.get_ref<const Value::boolean_t&>() ? "true" : "false");
      return {};
    case Value::value_t::number_integer:
      // Integers are written as doubles, so beyond 2^53 they round: 9007199254740993 comes out as
      // 9007199254740992.
      return AppendNumber(out, static_cast<double>(v.get_ref<const Value::number_integer_t&>()));
    case Value::value_t::number_unsigned:
      return AppendNumber(out, static_cast<double>(v.get_ref<const Value::number_unsigned_t&>()));
    case Value::value_t::number_float:
      return AppendNumber(out, v.get_ref<const Value::number_float_t&>());
    case Value::value_t::string:
      AppendString(out, v.get_ref<const Value::string_t&>());
      return {};
    case Value::value_t::array: {
      // A container is refused when it would sit at depth kMaxDepth or more. Starting at kMaxDepth
      // - 2, [[1]] places its inner array at kMaxDepth - 1 and is written; starting at kMaxDepth -
      // 1, the inner array reaches kMaxDepth and fails. Text already appended stays for
      // AppendValue to cut.
      if (depth >= kMaxDepth) return TooDeep();
      out.push_back('[');
      bool first = true;
      for (const Value& item : v.get_ref<const Value::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        // An error returns at once, before the closing bracket; the callers drop or cut the
        // partial text.
        if (Error err = AppendValueAt(out, item, depth + 1)) return err;
      }
      out.push_back(']');
      return {};
    }
    case Value::value_t::object: {
      // The object's map orders names with std::less<std::string>, which
      // compares characters as unsigned bytes: byte order.
      if (depth >= kMaxDepth) return TooDeep();
      out.push_back('{');
      bool first = true;
      for (const auto& [name, item] : v.get_ref<const Value::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        AppendString(out, name);
        out.push_back(':');
        if (Error err = AppendValueAt(out, item, depth + 1)) return err;
      }
      out.push_back('}');
      return {};
    }
    case Value::value_t::binary:
      return Error::New("json: unsupported type: binary");
    case Value::value_t::discarded:
      // Discarded falls through to the return below, which also covers any type the switch does
      // not list.
      break;
  }
  return Error::New("json: unsupported type: discarded value");
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default:
          if (b < 0x20 || b == '<' || b == '>' || b == '&') {
            out.append("\\u00");
            AppendHex(out, b, 2);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    const DecodedRune d = DecodeRune(s, i);
    if (d.rune == 0xFFFD && d.size == 1) {
      out.append("\\ufffd");
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  out.push_back('"');
}

// NaN and infinities are refused before anything is written, so out is left as it was.
Error AppendNumber(std::string& out, double v) {
  if (std::isnan(v)) return Error::New("json: unsupported value: NaN");
  if (std::isinf(v)) return Error::New(v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  if (v == 0) {  // both zeros
    out.push_back('0');
    return {};
  }
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  // The shortest digits that read back as v, as d.ddde±x.
  char buf[64];
  // With no precision given, to_chars writes the shortest digits that read back as v: 123.456
  // gives 1.23456e+02.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  const size_t epos = sci.find('e');
  std::string digits(1, sci[0]);
  // digits keeps the mantissa without its point, so 1.23456e+02 gives "123456"; a single digit
  // such as 1e+02 has e at index 1 and no fraction to add.
  if (epos > 1) digits.append(sci.substr(2, epos - 2));
  int exp10 = 0;
  // from_chars does not take a leading +, so that sign is skipped while a - is read; for
  // 1.23456e+02, exp10 is 2, which makes n = 3 and k = 6 below.
  std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);

  // v = 0.digits × 10^n; the layout of ECMAScript's Number::toString.
  const int k = static_cast<int>(digits.size());
  const int n = exp10 + 1;
  // Whole numbers up to 21 digits are padded with zeros: 1e20 has k = 1, n = 21 and prints 1
  // followed by 20 zeros.
  if (k <= n && n <= 21) {
    out.append(digits);
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-n), '0');
    out.append(digits);
  } else {
    // All else takes an exponent without leading zeros: 1e-7 has n = -6 and prints 1e-7, and 1e21
    // has n = 22 and prints 1e+21.
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    out.append(std::to_string(n - 1 < 0 ? 1 - n : n - 1));
  }
  return {};
}

// mark lets a failure undo everything this call appended, keeping text written before it intact.
Error AppendValue(std::string& out, const Value& v, size_t depth) {
  const size_t mark = out.size();
  Error err = AppendValueAt(out, v, depth);
  if (err) out.resize(mark);
  return err;
}

Result<std::string> Encode(const Value& v) {
  std::string out;
  if (Error err = AppendValueAt(out, v, 0)) return err;
  return out;
}

// out is held by reference and written from construction on, so it must outlive the writer.
ObjectWriter::ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }

// Every key but the first gets a comma before it. Called alone, Key leaves the value to the
// caller, who may append one with AppendValue.
ObjectWriter& ObjectWriter::Key(std::string_view name) {
  if (!first_) out_.push_back(',');
  first_ = false;
  AppendString(out_, name);
  out_.push_back(':');
  return *this;
}

ObjectWriter& ObjectWriter::String(std::string_view name, std::string_view value) {
  Key(name);
  AppendString(out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::Bool(std::string_view name, bool value) {
  Key(name);
  out_.append(value ? "true" : "false");
  return *this;
}

// Unlike AppendValue, this writes the integer exactly rather than through a double.
ObjectWriter& ObjectWriter::Int(std::string_view name, long long value) {
  Key(name);
  out_.append(std::to_string(value));
  return *this;
}

// json is appended as given, with no escaping or check.
ObjectWriter& ObjectWriter::Raw(std::string_view name, std::string_view json) {
  Key(name);
  out_.append(json);
  return *this;
}

void ObjectWriter::Close() { out_.push_back('}'); }

}  // namespace base::json
