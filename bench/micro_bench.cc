// Micro benchmarks of the hot pure functions, each beside a reference that
// does comparable work, measured in the same run:
//
//   json string escaping   base::json::AppendString   vs  nlohmann::json::dump
//   duration parsing       base::ParseDuration        vs  std::stoll
//   message encoding       ClientState::validateMessage vs  nlohmann::json::dump
//
// After the usual table a summary prints each ratio ours / reference of the
// CPU time per iteration (below 1: ours is faster). With --benchmark_repetitions
// the ratio uses the median of the repetitions.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/duration.h"
#include "base/json_writer.h"
#include "client_state.h"
#include "quilla/client.h"

namespace {

// About 4 KiB of the text a notification carries: ASCII, Chinese, quotes,
// backslashes, markup characters, control characters, a line separator.
std::string MixedText() {
  // Each piece mixes characters that need escaping, multi-byte UTF-8 and control bytes, so both
  // benchmarks take every escaping path.
  const std::string piece =
      "Disk /var at 91% > 90% & rising; \"df -h\" said C:\\logs is full.\n"
      "磁盘使用率过高，请尽快清理（主机：web-01）。\t\x01 end\xe2\x80\xa8 ";
  std::string text;
  while (text.size() + piece.size() <= 4096) text += piece;
  // Pad with ASCII to exactly 4 KiB (every piece ends on a character).
  text.append(4096 - text.size(), 'x');
  return text;
}

void BM_AppendString(benchmark::State& state) {
  const std::string text = MixedText();
  for (auto _ : state) {
    // A fresh string each iteration means its allocation and growth are timed, as they are for the
    // string dump() returns in the reference.
    std::string out;
    base::json::AppendString(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput is counted on the unescaped input size, the same figure the reference reports, so
  // the two rates compare.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AppendString);

void BM_NlohmannDumpString(benchmark::State& state) {
  // Held as a JSON string, the text is quoted and escaped by dump(), which is the work
  // AppendString does.
  const nlohmann::json value = MixedText();
  const size_t size = value.get_ref<const std::string&>().size();
  for (auto _ : state) {
    std::string out = value.dump();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_NlohmannDumpString);

// Parses digits followed by a unit suffix; BM_Stoll parses the same digits alone.
void BM_ParseDuration(benchmark::State& state) {
  const std::string text = "1500ms";
  for (auto _ : state) {
    auto d = base::ParseDuration(text);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_ParseDuration);

void BM_Stoll(benchmark::State& state) {
  const std::string text = "1500";
  for (auto _ : state) {
    long long n = std::stoll(text);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_Stoll);

// A monitoring notice with about 1 KiB of metadata (compact JSON).
quilla::Message NoticeWithMetadata() {
  quilla::Message msg;
  msg.RecipientAccount = "1234567890";
  msg.Title = "[故障] web-01 磁盘";
  msg.Body = "类型：disk\n主机：web-01\n详情：/var 使用率 91% > 90%\n时间：2026-01-02T03:04:05+08:00";
  msg.Level = "error";
  msg.Metadata["check_name"] = "web-01 磁盘";
  msg.Metadata["check_type"] = "disk";
  msg.Metadata["host"] = "web-01.internal";
  msg.Metadata["status"] = "failure";
  msg.Metadata["consecutive_failures"] = 3;
  msg.Metadata["usage_percent"] = 91.25;
  msg.Metadata["threshold_percent"] = 90;
  msg.Metadata["checked_at"] = "2026-01-02T03:04:05.123456789+08:00";
  msg.Metadata["labels"] =
      quilla::JSONValue::Object({{"team", "ops"}, {"env", "prod"}, {"region", "cn-north"}});
  msg.Metadata["mounts"] = quilla::JSONValue::Array({"/", "/var", "/home", "/srv"});
  msg.Metadata["note"] = std::string(705, 'n');  // brings the compact form to 1024 bytes
  return msg;
}

// The same metadata as nlohmann-json holds it.
nlohmann::json NoticeMetadataJSON() {
  // nlohmann stores objects in a sorted map by default, so its output orders the keys
  // alphabetically; the content is the same as ours.
  return {{"check_name", "web-01 磁盘"},
          {"check_type", "disk"},
          {"host", "web-01.internal"},
          {"status", "failure"},
          {"consecutive_failures", 3},
          {"usage_percent", 91.25},
          {"threshold_percent", 90},
          {"checked_at", "2026-01-02T03:04:05.123456789+08:00"},
          {"labels", {{"team", "ops"}, {"env", "prod"}, {"region", "cn-north"}}},
          {"mounts", nlohmann::json::array({"/", "/var", "/home", "/srv"})},
          {"note", std::string(705, 'n')}};
}

void BM_ValidateMessage(benchmark::State& state) {
  auto client = quilla::NewClient("pbl_live_bench_key", {quilla::WithBaseURL("http://127.0.0.1:9")});
  // A client that cannot be built skips the benchmark; the reporter then drops its runs as errors,
  // and the summary prints n/a for its pair.
  if (!client.ok()) {
    state.SkipWithError(client.error().Text().c_str());
    return;
  }
  const quilla::Message msg = NoticeWithMetadata();
  std::string encoded;
  for (auto _ : state) {
    // The same string is cleared and refilled each iteration rather than replaced by a new one.
    encoded.clear();
    // A failed call marks the run as an error and ends the loop at once.
    if (base::Error err = quilla::ClientState::Of(*client).validateMessage(msg, &encoded)) {
      state.SkipWithError(err.Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(encoded.data());
  }
  state.counters["metadata_bytes"] = static_cast<double>(encoded.size());
}
BENCHMARK(BM_ValidateMessage);

void BM_NlohmannDumpMessage(benchmark::State& state) {
  const quilla::Message msg = NoticeWithMetadata();
  // The reference body is built once before the loop, so only its serialisation is timed, while
  // ours runs all of validateMessage on each iteration.
  const nlohmann::json body = {{"recipient_account", msg.RecipientAccount},
                               {"title", msg.Title},
                               {"body", msg.Body},
                               {"level", msg.Level},
                               {"metadata", NoticeMetadataJSON()}};
  for (auto _ : state) {
    std::string out = body.dump();
    benchmark::DoNotOptimize(out.data());
  }
  // Measured once after the loop on the metadata alone, the size the padding note is meant to
  // bring to 1024 bytes.
  state.counters["metadata_bytes"] = static_cast<double>(body["metadata"].dump().size());
}
BENCHMARK(BM_NlohmannDumpMessage);

// The names must equal the registered function names, because the reporter keys its times by
// run_name.function_name.
struct Pair {
  const char* label;
  const char* ours;
  const char* reference;
};

// The summary prints one line per entry, in this order.
constexpr Pair kPairs[] = {
    {"json string escaping, 4 KiB", "BM_AppendString", "BM_NlohmannDumpString"},
    {"duration parsing", "BM_ParseDuration", "BM_Stoll"},
    {"message encoding, 1 KiB metadata", "BM_ValidateMessage", "BM_NlohmannDumpMessage"},
};

// The console table, plus the CPU time per iteration of every benchmark, in
// nanoseconds, for the summary of ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

  // The table is printed first; then one CPU time per benchmark name is kept, skipping runs that
  // ended in error.
  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // Aggregates other than the median, such as mean and standard deviation, are ignored.
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = run.run_name.function_name;
      // GetAdjustedCPUTime is in the run's time unit; dividing by that unit's multiplier gives
      // seconds, and times 1e9 gives nanoseconds, so 1.5 in microseconds becomes 1.5 / 1e6 * 1e9 =
      // 1500 ns. Once a median is stored, plain runs of that name no longer update cpu_ns_.
      if (!median && medians_.count(name)) continue;
      (median ? medians_ : cpu_ns_)[name] =
          run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    }
  }

  // Runs after the whole table, when every time is recorded; each pair prints ours / reference,
  // for example 800 ns / 1600 ns = 0.500, or n/a when either time is missing or the reference is
  // zero, which avoids dividing by zero.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    out << "\nratios, ours / reference (CPU time per iteration; below 1: ours is faster)\n";
    for (const Pair& p : kPairs) {
      const double* ours = Find(p.ours);
      const double* ref = Find(p.reference);
      // snprintf cuts a longer line at 255 characters rather than writing past the buffer.
      char line[256];
      if (ours && ref && *ref > 0) {
        std::snprintf(line, sizeof line, "  %-34s %-19s / %-23s = %6.3f  (%.1f ns / %.1f ns)\n",
                      p.label, p.ours, p.reference, *ours / *ref, *ours, *ref);
      } else {
        std::snprintf(line, sizeof line, "  %-34s %-19s / %-23s = n/a\n", p.label, p.ours,
                      p.reference);
      }
      out << line;
    }
  }

 private:
  // A median wins over a plain time, so with repetitions the ratio uses the median.
  const double* Find(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return &it->second;
    if (auto it = cpu_ns_.find(name); it != cpu_ns_.end()) return &it->second;
    return nullptr;
  }

  // Nanoseconds per iteration of the last plain run of each name; each repetition overwrites the
  // one before.
  std::map<std::string, double> cpu_ns_;
  // Nanoseconds per iteration of the median aggregate, present only when repetitions produce
  // aggregates.
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Flags the library did not consume are reported, and the program ends with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Colour is used only when standard output is a terminal, so redirected output carries no escape
  // codes.
  RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                : benchmark::ConsoleReporter::OO_Tabular);
  // Every selected benchmark reports through this reporter, which prints the usual table and then
  // the ratios.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
