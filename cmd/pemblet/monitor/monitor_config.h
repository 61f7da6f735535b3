// The monitor configuration: its types, the loader, the defaults, the
// validation and the recipient list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/json.h"

namespace pemblet::monitor {

// A Duration that reads itself from its text form ("30s", "6h") and shows
// itself in it.
// A plain value.
struct configDuration {
  base::Duration value{0};

  // Reads a JSON string in the Duration text form. Any other kind of value
  // is "持续时间必须是字符串，例如 30s、5m 或 2h"; a text that does not parse,
  // and a null (read as the empty text), is "无效持续时间 %q: %w".
  base::Error UnmarshalJSON(const base::json::OrderedValue& v);
  // The text form: "30s", "6h0m0s".
  std::string String() const;

  friend bool operator==(const configDuration&, const configDuration&) = default;
};

// One element of "checks". A plain value; each check task gets its own copy.
struct checkConfig {
  std::string Name;
  std::string Type;     // http, tcp, dns, tls, file, disk, memory, load
  std::string Target;   // URL (http), host:port (tcp, tls), host name (dns)
  std::string Path;     // file (file) or file system path (disk)
  configDuration Timeout;
  int64_t ExpectedStatus = 0;  // zero or less: 200-399 healthy
  double MaxPercent = 0;       // disk, memory
  double MaxValue = 0;         // load
  int64_t MinDays = 0;         // tls
  configDuration MaxAge;       // file; zero or less: no limit

  friend bool operator==(const checkConfig&, const checkConfig&) = default;
};

// The document's root object. Loaded once per command run and only read
// afterwards; safe to read from several threads.
struct monitorConfig {
  std::string RecipientAccount;
  std::vector<std::string> RecipientAccounts;
  configDuration Interval;
  int64_t FailureThreshold = 0;
  int64_t RecoveryThreshold = 0;
  configDuration RepeatInterval;
  std::vector<checkConfig> Checks;

  // The distinct account numbers, trimmed, RecipientAccount first, empty
  // entries and repeats dropped. May be empty.
  std::vector<std::string> recipients() const;

  friend bool operator==(const monitorConfig&, const monitorConfig&) = default;
};

// Reads the file at path, decodes its first JSON value, applies the
// defaults and validates. On failure the configuration is all zero.
base::Result<monitorConfig> loadMonitorConfig(const std::string& path);

// Decodes a document (the first JSON value of text) into an all-zero
// configuration, refusing unknown keys; no defaults, no validation.
base::Result<monitorConfig> decodeMonitorConfig(std::string_view text);

// Replaces zero fields by their defaults and normalises each check's type.
void applyMonitorDefaults(monitorConfig& config);

// The first problem of a configuration with defaults applied, or success.
base::Error validateMonitorConfig(const monitorConfig& config);

}  // namespace pemblet::monitor
