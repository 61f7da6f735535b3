#include "monitor/monitor_config.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <set>
#include <utility>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/text.h"

namespace pemblet::monitor {

using base::Error;
using base::Result;
using base::json::OrderedValue;

namespace {

constexpr std::string_view kDurationNotString = "持续时间必须是字符串，例如 30s、5m 或 2h";

// ---- Durations ----------------------------------------------------------------

Error DurationFromText(std::string_view text, base::Duration& out) {
  Result<base::Duration> d = base::ParseDuration(text);
  if (!d) return Error::Wrap("无效持续时间 " + base::Quote(text) + ": %w", d.error());
  out = *d;
  return Error();
}

// ---- Decoding -----------------------------------------------------------------

// Key matching folds letter case the way Unicode maps letters onto ASCII
// ones: ASCII letters, the long s (ſ), the Kelvin sign (K) and the dotted and
// dotless i (İ, ı) all fold to an ASCII capital.
std::string FoldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size();) {
    const base::DecodedRune r = base::DecodeRune(key, i);
    char32_t c = r.rune;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (c == 0x17F) c = 'S';
    if (c == 0x212A) c = 'K';
    if (c == 0x130 || c == 0x131) c = 'I';
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.append(key.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

// Where a value sits in the document: as messages name it
// ("checks[0].min_days") and as a JSON Pointer into the text
// ("/checks/0/min_days"), beside the text's numbers as written.
struct Place {
  std::string name;
  std::string pointer;
  const base::json::NumberTexts* numbers = nullptr;

  Place Member(std::string_view field, std::string_view key) const {
    std::string escaped;
    for (char c : key) {
      if (c == '~') escaped += "~0";
      else if (c == '/') escaped += "~1";
      else escaped += c;
    }
    return {name.empty() ? std::string(field) : name + "." + std::string(field),
            pointer + "/" + escaped, numbers};
  }
  // The text of the number here as written, when the reader kept it.
  const std::string* AsWritten() const {
    if (!numbers) return nullptr;
    const auto it = numbers->find(pointer);
    return it == numbers->end() ? nullptr : &it->second;
  }
  Place Index(size_t i) const {
    return {name + "[" + std::to_string(i) + "]", pointer + "/" + std::to_string(i), numbers};
  }
};

// The JSON kind of a value, in the reader's words.
std::string KindOf(const OrderedValue& v) {
  switch (v.type()) {
    case OrderedValue::value_t::object: return "object";
    case OrderedValue::value_t::array: return "array";
    case OrderedValue::value_t::string: return "string";
    case OrderedValue::value_t::boolean: return "bool";
    case OrderedValue::value_t::null: return "null";
    default: return "number";
  }
}

Error TypeError(const OrderedValue& v, const Place& where, std::string_view type) {
  std::string what = KindOf(v);
  if (v.is_number()) {
    std::string text;
    // As written: -9223372036854775809 read as a double would show rounded.
    if (const std::string* written = where.AsWritten()) {
      text = *written;
    } else if (v.is_number_unsigned()) {
      text = std::to_string(v.get<uint64_t>());
    } else if (v.is_number_integer()) {
      text = std::to_string(v.get<int64_t>());
    } else if (!base::json::AppendNumber(text, v.get<double>())) {
      // text holds the number
    }
    what += " " + text;
  }
  return Error::New("json: cannot unmarshal " + what + " into field " + where.name + " of type " +
                    std::string(type));
}

// Decoders of one field's value. A null leaves a text, number or list at
// zero; a duration reads it as the empty text.
Error DecodeText(const OrderedValue& v, const Place& where, std::string& out) {
  if (v.is_null()) return Error();
  if (!v.is_string()) return TypeError(v, where, "string");
  out = v.get_ref<const std::string&>();
  return Error();
}

Error DecodeInt(const OrderedValue& v, const Place& where, int64_t& out) {
  if (v.is_null()) return Error();
  // The reader makes integers only of numbers without fraction or
  // exponent; an unsigned one lies above the signed range.
  if (!v.is_number_integer() || v.is_number_unsigned()) return TypeError(v, where, "int64");
  out = v.get<int64_t>();
  return Error();
}

Error DecodeFloat(const OrderedValue& v, const Place& where, double& out) {
  if (v.is_null()) return Error();
  if (!v.is_number()) return TypeError(v, where, "float64");
  out = v.get<double>();
  return Error();
}

Error DecodeTextList(const OrderedValue& v, const Place& where,
                     std::vector<std::string>& out) {
  if (v.is_null()) {
    out.clear();
    return Error();
  }
  if (!v.is_array()) return TypeError(v, where, "[]string");
  std::vector<std::string> items;
  for (size_t i = 0; i < v.size(); ++i) {
    std::string item;
    if (Error err = DecodeText(v[i], where.Index(i), item)) return err;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return Error();
}

// One named field of a record and how to decode its value.
template <class T>
struct Field {
  std::string_view name;
  std::function<Error(const OrderedValue&, const Place& where, T&)> decode;
};

// Decodes an object into rec: each member, in the order read, goes to the
// field of its exact name, else to the field whose name matches without
// regard to case; a member that matches no field is refused.
template <class T>
Error DecodeRecord(const OrderedValue& v, const Place& where, std::string_view type,
                   const std::vector<Field<T>>& fields, T& rec) {
  if (v.is_null()) return Error();
  if (!v.is_object()) {
    return Error::New("json: cannot unmarshal " + KindOf(v) + " into " +
                      (where.name.empty() ? std::string(type)
                                          : "field " + where.name + " of type " + std::string(type)));
  }
  for (const auto& [key, item] : v.items()) {
    const Field<T>* field = nullptr;
    for (const Field<T>& f : fields) {
      if (f.name == key) field = &f;
    }
    if (!field) {
      const std::string folded = FoldKey(key);
      for (const Field<T>& f : fields) {
        if (FoldKey(f.name) == folded) field = &f;
      }
    }
    if (!field) {
      return Error::New("json: unknown field " + base::Quote(key) +
                        (where.name.empty() ? std::string() : " in " + where.name));
    }
    if (Error err = field->decode(item, where.Member(field->name, key), rec)) return err;
  }
  return Error();
}

template <class T>
Field<T> TextField(std::string_view name, std::string T::*member) {
  return {name, [member](const OrderedValue& v, const Place& at, T& r) {
            return DecodeText(v, at, r.*member);
          }};
}
template <class T>
Field<T> IntField(std::string_view name, int64_t T::*member) {
  return {name, [member](const OrderedValue& v, const Place& at, T& r) {
            return DecodeInt(v, at, r.*member);
          }};
}
template <class T>
Field<T> FloatField(std::string_view name, double T::*member) {
  return {name, [member](const OrderedValue& v, const Place& at, T& r) {
            return DecodeFloat(v, at, r.*member);
          }};
}
template <class T>
Field<T> DurationField(std::string_view name, configDuration T::*member) {
  return {name, [member](const OrderedValue& v, const Place&, T& r) {
            return (r.*member).UnmarshalJSON(v);
          }};
}

const std::vector<Field<checkConfig>>& CheckFields() {
  static const std::vector<Field<checkConfig>> fields = {
      TextField<checkConfig>("name", &checkConfig::Name),
      TextField<checkConfig>("type", &checkConfig::Type),
      TextField<checkConfig>("target", &checkConfig::Target),
      TextField<checkConfig>("path", &checkConfig::Path),
      DurationField<checkConfig>("timeout", &checkConfig::Timeout),
      IntField<checkConfig>("expected_status", &checkConfig::ExpectedStatus),
      FloatField<checkConfig>("max_percent", &checkConfig::MaxPercent),
      FloatField<checkConfig>("max_value", &checkConfig::MaxValue),
      IntField<checkConfig>("min_days", &checkConfig::MinDays),
      DurationField<checkConfig>("max_age", &checkConfig::MaxAge),
  };
  return fields;
}

Error DecodeChecks(const OrderedValue& v, const Place& where,
                   std::vector<checkConfig>& out) {
  if (v.is_null()) {
    out.clear();
    return Error();
  }
  if (!v.is_array()) return TypeError(v, where, "[]checkConfig");
  std::vector<checkConfig> checks(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (Error err = DecodeRecord(v[i], where.Index(i), "checkConfig",
                                 CheckFields(), checks[i])) {
      return err;
    }
  }
  out = std::move(checks);
  return Error();
}

const std::vector<Field<monitorConfig>>& RootFields() {
  static const std::vector<Field<monitorConfig>> fields = {
      TextField<monitorConfig>("recipient_account", &monitorConfig::RecipientAccount),
      {"recipient_accounts",
       [](const OrderedValue& v, const Place& at, monitorConfig& r) {
         return DecodeTextList(v, at, r.RecipientAccounts);
       }},
      DurationField<monitorConfig>("interval", &monitorConfig::Interval),
      IntField<monitorConfig>("failure_threshold", &monitorConfig::FailureThreshold),
      IntField<monitorConfig>("recovery_threshold", &monitorConfig::RecoveryThreshold),
      DurationField<monitorConfig>("repeat_interval", &monitorConfig::RepeatInterval),
      {"checks",
       [](const OrderedValue& v, const Place& at, monitorConfig& r) {
         return DecodeChecks(v, at, r.Checks);
       }},
  };
  return fields;
}

// ---- Reading the file ---------------------------------------------------------

// The largest configuration read: far beyond any real list of checks, and
// small enough that a wrong path (/dev/zero, a log) cannot exhaust memory.
constexpr size_t kMaxConfigBytes = 1 << 20;

Result<std::string> ReadWholeFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Error::Os("open " + path, errno);
  std::string data;
  char buf[65536];
  while (data.size() <= kMaxConfigBytes) {
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    data.append(buf, n);
    if (n < sizeof buf) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int code = errno;
  std::fclose(f);
  if (failed) return Error::Os("read " + path, code);
  if (data.size() > kMaxConfigBytes) {
    return Error::New("read " + path + ": 配置文件超过 1 MiB（1048576 字节）的上限");
  }
  return data;
}

}  // namespace

// ---- configDuration -------------------------------------------------------------

Error configDuration::UnmarshalJSON(const base::json::OrderedValue& v) {
  if (v.is_null()) return DurationFromText("", value);
  if (!v.is_string()) return Error::New(std::string(kDurationNotString));
  return DurationFromText(v.get_ref<const std::string&>(), value);
}

std::string configDuration::String() const { return base::FormatDuration(value); }

// ---- monitorConfig ---------------------------------------------------------------

std::vector<std::string> monitorConfig::recipients() const {
  std::vector<std::string> all;
  if (!base::TrimSpace(RecipientAccount).empty()) all.push_back(RecipientAccount);
  all.insert(all.end(), RecipientAccounts.begin(), RecipientAccounts.end());
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  for (const std::string& account : all) {
    const std::string_view trimmed = base::TrimSpace(account);
    if (trimmed.empty() || seen.count(trimmed)) continue;
    seen.insert(trimmed);  // a view into `all`, which outlives the set
    out.emplace_back(trimmed);
  }
  return out;
}

Result<monitorConfig> decodeMonitorConfig(std::string_view text) {
  base::json::NumberTexts numbers;
  Result<OrderedValue> doc = base::json::ParseFirstOrdered(text, &numbers);
  if (!doc) return doc.error();
  monitorConfig config;
  if (Error err = DecodeRecord(*doc, Place{"", "", &numbers}, "monitorConfig", RootFields(), config)) {
    return err;
  }
  return config;
}

Result<monitorConfig> loadMonitorConfig(const std::string& path) {
  Result<std::string> data = ReadWholeFile(path);
  if (!data) return Error::Wrap("读取监控配置失败: %w", data.error());
  Result<monitorConfig> config = decodeMonitorConfig(*data);
  if (!config) return Error::Wrap("解析监控配置失败: %w", config.error());
  applyMonitorDefaults(*config);
  if (Error err = validateMonitorConfig(*config)) return err;
  return config;
}

void applyMonitorDefaults(monitorConfig& config) {
  if (config.Interval.value.count() == 0) config.Interval.value = 30 * base::kSecond;
  if (config.FailureThreshold == 0) config.FailureThreshold = 2;
  if (config.RecoveryThreshold == 0) config.RecoveryThreshold = 1;
  if (config.RepeatInterval.value.count() == 0) config.RepeatInterval.value = 6 * base::kHour;
  for (checkConfig& check : config.Checks) {
    if (check.Timeout.value.count() == 0) check.Timeout.value = 5 * base::kSecond;
    check.Type = base::ToLowerUnicode(base::TrimSpace(check.Type));
  }
}

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Whether "host:port" names no host (":443", "[]:443"): then there is no
// name to verify a certificate against.
bool HostIsEmpty(std::string_view target) {
  const std::string_view host = target.substr(0, target.rfind(':'));
  return host.empty() || host == "[]";
}

// The test of a check's type-specific fields; the message format has the
// check's name (and for an unknown type, the type) as %q.
Error ValidateByType(const checkConfig& c) {
  const std::string name = base::Quote(c.Name);
  auto fail = [&name](std::string_view tail) {
    return Error::New("检查项 " + name + " " + std::string(tail));
  };
  const std::string_view t = c.Type;
  // The system would cut a text at a NUL and probe another path or host.
  const bool pathType = t == "file" || t == "disk";
  const bool targetType = t == "http" || t == "tcp" || t == "tls" || t == "dns";
  if (pathType && c.Path.find('\0') != std::string::npos) return fail("的 path 不能包含 NUL 字符");
  if (targetType && c.Target.find('\0') != std::string::npos) {
    return fail("的 target 不能包含 NUL 字符");
  }
  const bool hasPath = !base::TrimSpace(c.Path).empty();
  const bool percentOK = c.MaxPercent > 0 && c.MaxPercent <= 100;
  if (t.empty()) return fail("缺少 type");
  if (t == "http") {
    if (StartsWith(c.Target, "http://") || StartsWith(c.Target, "https://")) return Error();
    return fail("的 target 必须是 HTTP(S) URL");
  }
  if (t == "tcp") {
    if (c.Target.find(':') != std::string::npos) return Error();
    return fail("的 target 必须是 host:port");
  }
  if (t == "tls") {
    if (c.Target.find(':') != std::string::npos && !HostIsEmpty(c.Target) && c.MinDays > 0) {
      return Error();
    }
    return fail("需要 host:port 和大于 0 的 min_days");
  }
  if (t == "dns") {
    if (!base::TrimSpace(c.Target).empty()) return Error();
    return fail("的 target 不能为空");
  }
  if (t == "file") return hasPath ? Error() : fail("需要 path");
  if (t == "disk") return hasPath && percentOK ? Error() : fail("需要 path 和 0-100 的 max_percent");
  if (t == "memory") return percentOK ? Error() : fail("需要 0-100 的 max_percent");
  if (t == "load") return c.MaxValue > 0 ? Error() : fail("需要大于 0 的 max_value");
  return fail("使用了不支持的类型 " + base::Quote(t));
}

}  // namespace

Error validateMonitorConfig(const monitorConfig& config) {
  if (config.Interval.value < base::kSecond) return Error::New("interval 不能小于 1s");
  if (config.FailureThreshold <= 0 || config.RecoveryThreshold <= 0) {
    return Error::New("failure_threshold 和 recovery_threshold 必须大于 0");
  }
  if (config.RepeatInterval.value.count() < 0) return Error::New("repeat_interval 不能为负数");
  if (config.Checks.empty()) return Error::New("至少需要配置一个 checks 项");
  std::set<std::string_view> names;
  for (size_t i = 0; i < config.Checks.size(); ++i) {
    const checkConfig& c = config.Checks[i];
    if (base::TrimSpace(c.Name).empty()) {
      return Error::New("checks[" + std::to_string(i) + "].name 不能为空");
    }
    // The name as a terminal may show it: it ends up on standard error.
    if (names.count(c.Name)) return Error::New("检查项名称重复: " + base::TerminalSafeLine(c.Name));
    if (c.Timeout.value.count() <= 0) {
      return Error::New("检查项 " + base::Quote(c.Name) + " 的 timeout 必须大于 0");
    }
    if (Error err = ValidateByType(c)) return err;
    names.insert(c.Name);
  }
  return Error();
}

}  // namespace pemblet::monitor
