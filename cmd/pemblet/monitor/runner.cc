#include "monitor/runner.h"

#include <pthread.h>

#include <chrono>
#include <memory>

#include "base/clock.h"
#include "base/json_writer.h"
#include "base/text.h"
#include "monitor/probes.h"

namespace pemblet::monitor {
namespace {

// Each task's stack. Resolving, TLS handshakes and libcurl need some tens of
// KiB; the sanitizers need much more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kTaskStack = 8u << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kTaskStack = 8u << 20;
#else
constexpr size_t kTaskStack = 256u << 10;
#endif
#else
constexpr size_t kTaskStack = 256u << 10;
#endif

// What one task needs; owned by the task's thread while it runs.
struct Task {
  const base::Context* ctx;
  checkConfig check;  // the task's own copy
  checkResult* slot;
};

void* runTask(void* arg) {
  std::unique_ptr<Task> task(static_cast<Task*>(arg));
  *task->slot = runSingleCheck(*task->ctx, task->check);
  return nullptr;
}

// The result of a check that began at `start` and ended with `outcome`.
checkResult finishedCheck(const checkConfig& check, base::TimePoint start,
                          base::Result<std::string> outcome) {
  const auto elapsed = base::SteadyClock::now() - start;
  checkResult r;
  r.Name = check.Name;
  r.Type = check.Type;
  r.Healthy = outcome.ok();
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
                 [&check, &slot = results[i], start](base::Result<std::string> outcome) {
                   slot = finishedCheck(check, start, std::move(outcome));
                 });
  }
  batch.Run();
}

}  // namespace

std::vector<checkResult> runAllChecks(const base::Context& ctx,
                                      const std::vector<checkConfig>& checks) {
  std::vector<checkResult> results(checks.size());
  std::vector<pthread_t> threads;
  std::vector<size_t> http;
  std::vector<size_t> not_started;

  pthread_attr_t attr;
  const bool have_attr = pthread_attr_init(&attr) == 0;
  if (have_attr) pthread_attr_setstacksize(&attr, kTaskStack);
  for (size_t i = 0; i < checks.size(); ++i) {
    if (checks[i].Type == "http") {
      http.push_back(i);
      continue;
    }
    auto* task = new Task{&ctx, checks[i], &results[i]};
    pthread_t t;
    if (pthread_create(&t, have_attr ? &attr : nullptr, &runTask, task) == 0) {
      threads.push_back(t);
    } else {
      // No thread to be had (a process limit): this check runs here, once
      // the others are under way.
      delete task;
      not_started.push_back(i);
    }
  }
  if (have_attr) pthread_attr_destroy(&attr);
  if (!http.empty()) runHTTPChecks(ctx, checks, http, results);
  for (size_t i : not_started) results[i] = runSingleCheck(ctx, checks[i]);
  // Joining is the task's "done" signal; a slot is read only after it.
  for (pthread_t t : threads) pthread_join(t, nullptr);
  return results;
}

checkResult runSingleCheck(const base::Context& ctx, const checkConfig& check) {
  const base::TimePoint start = base::SteadyClock::now();
  base::Result<std::string> outcome = [&] {
    auto [check_ctx, cancel] = base::WithTimeout(ctx, check.Timeout.value);
    return executeCheck(check_ctx, check);
  }();
  return finishedCheck(check, start, std::move(outcome));
}

base::Result<std::string> executeCheck(const base::Context& ctx, const checkConfig& check) {
  const std::string& type = check.Type;
  if (type == "http") return checkHTTP(ctx, check);
  if (type == "tcp") return checkTCP(ctx, check);
  if (type == "dns") return checkDNS(ctx, check);
  if (type == "tls") return checkTLS(ctx, check);
  if (type == "file") return checkFile(check);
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
