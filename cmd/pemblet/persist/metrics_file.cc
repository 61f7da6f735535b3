/*
 * Builds the whole metrics exposition in one string and hands it to replaceFile. formatMetrics
 * escapes each check's labels once, then writes four per-check gauge families from a table of
 * accessors, the cycle's end time and length, the notice counters by transition and result, and
 * the build info. Floating values go through AppendNumber and integers through AppendInt;
 * durations and times are turned into seconds by Seconds first.
 */
#include "persist/metrics_file.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "base/text.h"
#include "persist/file_replace.h"

namespace pemblet::persist {

namespace {

// A number as Go's ParseFloat (the format's reader) takes it: the shortest
// text that reads back as the same double.
void AppendNumber(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[32];
  // to_chars with no format gives the shortest text that reads back exactly, so 1.234 stays
  // "1.234", 1.5 is "1.5" and 0 is "0".
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Whole seconds and the fraction apart, so that a time stamp of today keeps
// its milliseconds exact (1797500000.25, not 1797500000.2499998).
double Seconds(std::chrono::nanoseconds d) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  // For 1797500000250 ms, whole is 1797500000 s and the remaining 250000000 ns becomes 0.25, which
  // adds to the whole seconds without rounding.
  return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// A check's labels with the space after them, as every series of the check
// writes them: {check="…",type="…"} .
std::string CheckLabels(const checkFigures& c) {
  return "{check=\"" + escapeLabelValue(c.Name) + "\",type=\"" + escapeLabelValue(c.Type) + "\"} ";
}

}  // namespace

std::string escapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // The index moves one byte for ASCII and by the decoded length otherwise, so a multi-byte
  // character is copied whole.
  for (size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
      ++i;
    } else {
      const base::DecodedRune r = base::DecodeRune(value, i);
      // A replacement rune of size 1 marks a byte that is not UTF-8; a real U+FFFD in the input
      // decodes with size 3 and is copied as is. So "bad\xff\xc3" ends in two replacement
      // characters, one per bad byte.
      if (r.rune == 0xFFFD && r.size == 1) {
        base::AppendRune(out, 0xFFFD);
      } else {
        out.append(value.substr(i, r.size));
      }
      i += r.size;
    }
  }
  return out;
}

std::string formatMetrics(const agentFigures& f) {
  std::string out;
  // Room for about 96 bytes per line of the four per-check series, plus a fixed amount for the
  // other families; the string still grows past it when needed.
  out.reserve(1024 + f.Checks.size() * 4 * 96);
  struct CheckSeries {
    std::string_view name, help;
    double (*value)(const checkFigures&);
  };
  // Each row is one gauge family and `value` turns a check into its sample, so a further per-check
  // series is one more row; the lambdas capture nothing, which lets them convert to the function
  // pointer.
  static constexpr CheckSeries kCheckSeries[] = {
      {"pemblet_check_healthy", "Whether the check's latest result was healthy (1) or not (0).",
       [](const checkFigures& c) { return c.Healthy ? 1.0 : 0.0; }},
      {"pemblet_check_duration_seconds", "How long the check's latest run took, in seconds.",
       [](const checkFigures& c) { return Seconds(c.Took); }},
      {"pemblet_check_alerting",
       "Whether a failure of the check has been announced and no recovery since (1) or not (0).",
       [](const checkFigures& c) { return c.Alerting ? 1.0 : 0.0; }},
      {"pemblet_check_consecutive_failures", "Unhealthy results of the check in a row.",
       [](const checkFigures& c) { return static_cast<double>(c.ConsecutiveFailures); }},
  };
  // Escaped once per check, written four times.
  std::vector<std::string> labels;
  labels.reserve(f.Checks.size());
  for (const checkFigures& c : f.Checks) labels.push_back(CheckLabels(c));
  // Samples are grouped by family, not by check, so each family's HELP and TYPE lines come before
  // all of its samples.
  for (const CheckSeries& s : kCheckSeries) {
    Family(out, s.name, "gauge", s.help);
    for (size_t i = 0; i < f.Checks.size(); ++i) {
      out.append(s.name).append(labels[i]);
      AppendNumber(out, s.value(f.Checks[i]));
      out += '\n';
    }
  }

  Family(out, "pemblet_last_cycle_timestamp_seconds", "gauge",
         "When the latest cycle of checks ended, in seconds since 1970-01-01 UTC.");
  out += "pemblet_last_cycle_timestamp_seconds ";
  AppendNumber(out, Seconds(f.CycleEnd.time_since_epoch()));
  out += '\n';
  Family(out, "pemblet_last_cycle_duration_seconds", "gauge",
         "How long the latest cycle of checks took, in seconds.");
  out += "pemblet_last_cycle_duration_seconds ";
  AppendNumber(out, Seconds(f.CycleTook));
  out += '\n';

  Family(out, "pemblet_notices_total", "counter",
         "Notices of failures, reminders and recoveries, by whether they reached every recipient.");
  // Each transition gets a sent line and a failed line, read from the same index of Sent and
  // Failed: six lines for the three transitions.
  for (size_t i = 0; i < kNoticeTransitions.size(); ++i) {
    for (const bool sent : {true, false}) {
      out.append("pemblet_notices_total{transition=\"").append(kNoticeTransitions[i]);
      out.append(sent ? "\",result=\"sent\"} " : "\",result=\"failed\"} ");
      AppendInt(out, (sent ? f.Notices.Sent : f.Notices.Failed)[i]);
      out += '\n';
    }
  }

  Family(out, "pemblet_build_info", "gauge", "The agent's version; the value is always 1.");
  // The version goes through the same escaping as check labels; its sample value is the constant
  // 1.
  out.append("pemblet_build_info{version=\"").append(escapeLabelValue(f.Version)).append("\"} 1\n");
  return out;
}

base::Error writeMetricsFile(const std::string& path, const agentFigures& figures) {
  return replaceFile(path, formatMetrics(figures), 0644);
}

}  // namespace pemblet::persist
