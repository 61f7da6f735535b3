#include "monitor/runner.h"

#include <chrono>
#include <memory>

#include "base/clock.h"
#include "base/json_writer.h"
#include "base/text.h"
#include "monitor/probes.h"
#include "port/port.h"

namespace pemblet::monitor {
namespace {

// Each task's stack. Resolving, TLS handshakes and libcurl need some tens of
// KiB; the sanitizers need much more.
constexpr size_t kTaskStack = (256u << 10) * port::kStackScale;

// The result of a check that began at `start` under `ctx` (the caller's
// context, before the check's own deadline) and ended with `outcome`.
checkResult finishedCheck(const base::Context& ctx, const checkConfig& check,
                          base::TimePoint start, base::Result<std::string> outcome) {
  const auto elapsed = base::SteadyClock::now() - start;
  checkResult r;
  r.Name = check.Name;
  r.Type = check.Type;
  r.Healthy = outcome.ok();
  if (!outcome.ok()) {
    // The caller's context ended and its own error is what the probe gave:
    // the check did not finish. A check's own deadline is a different error.
    const base::Error ended = ctx.Err();
    r.CutShort = ended && outcome.error().Is(ended);
  }
  r.Detail = outcome.ok() ? std::move(outcome.value()) : outcome.error().Text();
  r.DurationMS = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  r.CheckedAt = base::WallClock::now();
  return r;
}

// The HTTP checks among `checks` (by index), all on the calling thread as
// one batch: a check waiting on its server costs its transfer, not a thread.
void runHTTPChecks(const base::Context& ctx, const std::vector<checkConfig>& checks,
                   const std::vector<size_t>& which, std::vector<checkResult>& results) {
  base::http::Batch batch;
  std::vector<base::CancelableContext> deadlines;  // live until the batch has run
  deadlines.reserve(which.size());
  for (size_t i : which) {
    const checkConfig& check = checks[i];
    const base::TimePoint start = base::SteadyClock::now();
    deadlines.push_back(base::WithTimeout(ctx, check.Timeout.value));
    addHTTPCheck(batch, deadlines.back().ctx, check,
                 [&ctx, &check, &slot = results[i], start](base::Result<std::string> outcome) {
                   slot = finishedCheck(ctx, check, start, std::move(outcome));
                 });
  }
  batch.Run();
}

}  // namespace

std::vector<checkResult> runAllChecks(const base::Context& ctx,
                                      const std::vector<checkConfig>& checks) {
  std::vector<checkResult> results(checks.size());
  std::vector<port::Thread> threads;
  std::vector<size_t> http;
  std::vector<size_t> not_started;

  threads.reserve(checks.size());
  for (size_t i = 0; i < checks.size(); ++i) {
    if (checks[i].Type == "http") {
      http.push_back(i);
      continue;
    }
    // The task's own copy of its check; it writes only its own slot.
    port::Thread t;
    const int rc = t.Start([&ctx, check = checks[i], slot = &results[i]] {
      *slot = runSingleCheck(ctx, check);
    }, {.stack_size = kTaskStack});
    if (rc == 0) {
      threads.push_back(std::move(t));
    } else {
      // No thread to be had (a process limit): this check runs here, once
      // the others are under way.
      not_started.push_back(i);
    }
  }
  if (!http.empty()) runHTTPChecks(ctx, checks, http, results);
  for (size_t i : not_started) results[i] = runSingleCheck(ctx, checks[i]);
  // Joining is the task's "done" signal; a slot is read only after it.
  for (port::Thread& t : threads) t.Join();
  return results;
}

checkResult runSingleCheck(const base::Context& ctx, const checkConfig& check) {
  const base::TimePoint start = base::SteadyClock::now();
  base::Result<std::string> outcome = [&] {
    auto [check_ctx, cancel] = base::WithTimeout(ctx, check.Timeout.value);
    return executeCheck(check_ctx, check);
  }();
  return finishedCheck(ctx, check, start, std::move(outcome));
}

base::Result<std::string> executeCheck(const base::Context& ctx, const checkConfig& check) {
  const std::string& type = check.Type;
  if (type == "http") return checkHTTP(ctx, check);
  if (type == "tcp") return checkTCP(ctx, check);
  if (type == "dns") return checkDNS(ctx, check);
  if (type == "tls") return checkTLS(ctx, check);
  if (type == "file") return checkFile(ctx, check);
  if (type == "disk") return checkDisk(ctx, check);
  if (type == "memory") return checkMemory(ctx, check);
  if (type == "load") return checkLoad(ctx, check);
  return base::Error::New("不支持的检查类型 " + base::Quote(type));
}

void appendCheckResultJSON(std::string& out, const checkResult& r) {
  base::json::ObjectWriter(out)
      .String("name", r.Name)
      .String("type", r.Type)
      .Bool("healthy", r.Healthy)
      .String("detail", r.Detail)
      .Int("duration_ms", r.DurationMS)
      .String("checked_at", base::FormatRFC3339Nano(r.CheckedAt))
      .Close();
}

}  // namespace pemblet::monitor
