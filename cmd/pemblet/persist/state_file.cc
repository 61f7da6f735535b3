/*
 * Converts the watch's saved alert state between memory and a JSON file. encodeState writes a
 * version, one object per check and the notice counts. decodeState checks the version, decodes
 * each check with its member path in any error, rejects duplicate checks and reads the counts.
 * loadStateFile reads only a regular file within a size cap and gives empty state when the file is
 * missing; saveStateFile writes through replaceFile with mode 0600. saveCheck and restoreCheck map
 * between a running checkState and the saved form.
 */
#include "persist/state_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "base/json_reader.h"
#include "base/time_source.h"
#include "base/json_writer.h"
#include "persist/file_replace.h"
#include "port/port.h"

namespace pemblet::persist {

namespace {

using base::Error;
using base::Result;
using base::json::Value;

int64_t UnixNano(base::WallTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

base::WallTime FromUnixNano(int64_t ns) {
  // The nanosecond count is cast to the wall clock's own duration, truncating if that is coarser.
  return base::WallTime(std::chrono::duration_cast<base::WallClock::duration>(std::chrono::nanoseconds(ns)));
}

// Every format error shares one prefix; `what` names the member path, such as "checks[2].name".
Error Malformed(const std::string& what) { return Error::New("状态文件格式错误：" + what); }

// The member `name` of `obj` as a non-negative integer; `fallback` when it
// is missing.
Result<int64_t> Count(const Value& obj, const char* name, const std::string& at,
                      int64_t fallback = 0) {
  const auto it = obj.find(name);
  if (it == obj.end()) return fallback;
  // A value beyond the int64 range, a negative one, a fraction or a non-number ends in the error
  // below instead of being wrapped or rounded.
  if (it->is_number_unsigned() && it->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    return it->get<int64_t>();
  }
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return it->get<int64_t>();
  return Malformed(at + name + " 应为非负整数");
}

Result<std::string> Text(const Value& obj, const char* name, const std::string& at) {
  const auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return Malformed(at + name + " 应为字符串");
  return it->get<std::string>();
}

Result<base::WallTime> Time(const Value& obj, const char* name, const std::string& at,
                            base::WallTime now) {
  // A missing time reads as 0 ns, the zero WallTime that encodeState leaves out and restoreCheck
  // maps to an empty MonitorTime.
  Result<int64_t> ns = Count(obj, name, at);
  if (!ns) return ns.error();
  const base::WallTime t = FromUnixNano(*ns);
  // A time later than `now` is refused, so the file cannot place a failure or alert in the future.
  if (t > now) {
    return Error::New("状态文件中的时间晚于当前时间：" + at + name + " 为 " +
                      base::FormatRFC3339Nano(t));
  }
  return t;
}

Result<savedCheck> DecodeCheck(const Value& v, const std::string& at, base::WallTime now) {
  if (!v.is_object()) return Malformed(at + " 应为对象");
  const std::string in = at + ".";
  savedCheck c;
  Result<std::string> name = Text(v, "name", in);
  if (!name) return name.error();
  Result<std::string> type = Text(v, "type", in);
  if (!type) return type.error();
  Result<std::string> target = Text(v, "target", in);
  if (!target) return target.error();
  c.Name = std::move(*name);
  c.Type = std::move(*type);
  c.Target = std::move(*target);
  const auto failing = v.find("failing");
  if (failing == v.end() || !failing->is_boolean()) return Malformed(in + "failing 应为布尔值");
  c.Failing = failing->get<bool>();
  Result<int64_t> cf = Count(v, "consecutive_failure", in);
  if (!cf) return cf.error();
  Result<int64_t> cs = Count(v, "consecutive_success", in);
  if (!cs) return cs.error();
  c.ConsecutiveFailure = *cf;
  c.ConsecutiveSuccess = *cs;
  // unhealthy_in_a_row defaults to the consecutive_failure just read, so a file without it reads
  // as if the two were equal.
  Result<int64_t> unhealthy = Count(v, "unhealthy_in_a_row", in, *cf);
  if (!unhealthy) return unhealthy.error();
  c.UnhealthyInARow = *unhealthy;
  Result<base::WallTime> failed_at = Time(v, "failed_at_unix_nano", in, now);
  if (!failed_at) return failed_at.error();
  Result<base::WallTime> last_alert_at = Time(v, "last_alert_at_unix_nano", in, now);
  if (!last_alert_at) return last_alert_at.error();
  c.FailedAt = *failed_at;
  c.LastAlertAt = *last_alert_at;
  return c;
}

Error DecodeNotices(const Value& v, noticeCounts& out) {
  if (!v.is_object()) return Malformed("notices 应为对象");
  for (size_t i = 0; i < kNoticeTransitions.size(); ++i) {
    const std::string name(kNoticeTransitions[i]);
    const auto it = v.find(name);
    // A transition that is missing keeps the zero counts of a fresh noticeCounts.
    if (it == v.end()) continue;
    if (!it->is_object()) return Malformed("notices." + name + " 应为对象");
    const std::string at = "notices." + name + ".";
    Result<int64_t> sent = Count(*it, "sent", at);
    if (!sent) return sent.error();
    Result<int64_t> failed = Count(*it, "failed", at);
    if (!failed) return failed.error();
    out.Sent[i] = *sent;
    out.Failed[i] = *failed;
  }
  return {};
}

}  // namespace

std::string checkTarget(const monitor::checkConfig& check) {
  // File and disk checks are identified by their path and all others by their target; this is the
  // third part of the identity that decodeState checks for duplicates.
  return check.Type == "file" || check.Type == "disk" ? check.Path : check.Target;
}

savedCheck saveCheck(const monitor::checkConfig& check, const monitor::checkState& state,
                     int64_t unhealthy_in_a_row) {
  return savedCheck{check.Name,
                    check.Type,
                    checkTarget(check),
                    state.Failing,
                    state.ConsecutiveFailure,
                    state.ConsecutiveSuccess,
                    state.FailedAt.wall,
                    state.LastAlertAt.wall,
                    unhealthy_in_a_row};
}

monitor::checkState restoreCheck(const savedCheck& saved, const monitor::MonitorTime& now) {
  // Each wall time is rebased onto the steady clock by its age: a time 90 s before now.wall
  // becomes now.steady minus 90 s.
  const auto back = [&now](base::WallTime wall) -> monitor::MonitorTime {
    if (wall == base::WallTime{}) return {};
    // Saturating: a time read from the file may lie centuries back.
    return {wall, base::SaturatingAdd(now.steady, -base::SaturatingSub(now.wall, wall))};
  };
  monitor::checkState s;
  s.Failing = saved.Failing;
  s.ConsecutiveFailure = saved.ConsecutiveFailure;
  s.ConsecutiveSuccess = saved.ConsecutiveSuccess;
  s.FailedAt = back(saved.FailedAt);
  s.LastAlertAt = back(saved.LastAlertAt);
  return s;
}

std::string encodeState(const agentState& state) {
  std::string out;
  out.reserve(64 + state.Checks.size() * 256);
  // ObjectWriter appends to `out`; the checks array, its brackets and commas are written by hand
  // between Key and the next member.
  base::json::ObjectWriter root(out);
  root.Int("version", kStateVersion);
  root.Key("checks");
  out += '[';
  for (size_t i = 0; i < state.Checks.size(); ++i) {
    const savedCheck& c = state.Checks[i];
    if (i > 0) out += ',';
    base::json::ObjectWriter w(out);
    w.String("name", c.Name).String("type", c.Type).String("target", c.Target);
    w.Bool("failing", c.Failing);
    w.Int("consecutive_failure", c.ConsecutiveFailure);
    w.Int("consecutive_success", c.ConsecutiveSuccess);
    // Zero times are left out, matching the 0 fallback that Time uses when reading.
    if (c.FailedAt != base::WallTime{}) w.Int("failed_at_unix_nano", UnixNano(c.FailedAt));
    if (c.LastAlertAt != base::WallTime{}) w.Int("last_alert_at_unix_nano", UnixNano(c.LastAlertAt));
    w.Int("unhealthy_in_a_row", c.UnhealthyInARow);
    w.Close();
  }
  out += ']';
  root.Key("notices");
  base::json::ObjectWriter notices(out);
  for (size_t i = 0; i < kNoticeTransitions.size(); ++i) {
    notices.Key(kNoticeTransitions[i]);
    base::json::ObjectWriter counts(out);
    counts.Int("sent", state.Notices.Sent[i]).Int("failed", state.Notices.Failed[i]);
    counts.Close();
  }
  notices.Close();
  root.Close();
  out += '\n';
  return out;
}

Result<agentState> decodeState(std::string_view text, base::WallTime now) {
  Result<Value> parsed = base::json::Parse(text);
  if (!parsed) return Error::New("状态文件不是有效的 JSON：" + parsed.error().Text());
  const Value& root = *parsed;
  if (!root.is_object()) return Malformed("应为 JSON 对象");
  const auto version = root.find("version");
  if (version == root.end()) return Malformed("缺少 version");
  // A version that is not an integer or differs from kStateVersion is refused before any check is
  // read; its JSON text is quoted in the error.
  if (!version->is_number_integer() || version->get<int64_t>() != kStateVersion) {
    return Error::New("状态文件版本 " + version->dump() + " 不受支持，应为 " +
                      std::to_string(kStateVersion));
  }
  agentState state;
  const auto checks = root.find("checks");
  if (checks != root.end()) {
    if (!checks->is_array()) return Malformed("checks 应为数组");
    // Name, type and target together identify a check; a second entry equal in all three fails the
    // whole file.
    std::set<std::tuple<std::string, std::string, std::string>> seen;
    state.Checks.reserve(checks->size());
    for (size_t i = 0; i < checks->size(); ++i) {
      const std::string at = "checks[" + std::to_string(i) + "]";
      Result<savedCheck> c = DecodeCheck((*checks)[i], at, now);
      if (!c) return c.error();
      if (!seen.emplace(c->Name, c->Type, c->Target).second) return Malformed(at + " 重复");
      state.Checks.push_back(std::move(*c));
    }
  }
  const auto notices = root.find("notices");
  if (notices != root.end()) {
    // Counts are decoded into state.Notices in place; a set Error converts to true and is
    // returned.
    if (Error e = DecodeNotices(*notices, state.Notices)) return e;
  }
  return state;
}

Result<agentState> loadStateFile(const std::string& path, base::WallTime now) {
  port::FileKind kind = port::FileKind::kOther;
  std::string data;
  // A missing file gives empty state; any other read failure is returned with the name of the call
  // that failed.
  if (port::Failure f = port::ReadRegularFile(path, kMaxStateFileSize, &kind, &data)) {
    if (f.code == ENOENT) return agentState{};
    return Error::FromSystem(std::move(f.call), f.code);
  }
  // A FIFO or a device is never read: it could block or never end.
  if (kind == port::FileKind::kOther) return Error::New("状态文件不是普通文件");
  // Data longer than kMaxStateFileSize is refused as a whole, not decoded in part.
  if (data.size() > kMaxStateFileSize) {
    return Error::New("状态文件过大（超过 " + std::to_string(kMaxStateFileSize) + " 字节）");
  }
  return decodeState(data, now);
}

Error saveStateFile(const std::string& path, const agentState& state) {
  // Mode 0600 leaves the state file readable and writable by its owner only.
  return replaceFile(path, encodeState(state), 0600);
}

}  // namespace pemblet::persist
