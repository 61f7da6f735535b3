#include "persist/file_calls.h"

#include <utility>

#include "port/port.h"

namespace pemblet::persist {

namespace {

base::BlockingCallOptions Options() {
  base::BlockingCallOptions options;
  options.stack_size = (128u << 10) * port::kStackScale;
  options.name_context_end = true;
  return options;
}

int64_t Count(base::TimePoint t) { return t.time_since_epoch().count(); }

}  // namespace

fileCalls::fileCalls(base::Context stop, base::Duration limit, base::Duration grace)
    : stop_(std::move(stop)),
      limit_(limit),
      grace_(grace),
      stopped_at_(std::make_shared<std::atomic<int64_t>>(0)),
      running_(std::make_shared<std::atomic<int>>(0)),
      runner_(Options()) {
  on_stop_ = stop_.OnCancel([at = stopped_at_] {
    int64_t none = 0;
    at->compare_exchange_strong(none, Count(base::SteadyClock::now()));
  });
}

base::TimePoint fileCalls::stoppedAt() {
  // The stop's callback may not have run yet when its end shows.
  int64_t none = 0;
  stopped_at_->compare_exchange_strong(none, Count(base::SteadyClock::now()));
  return base::TimePoint(base::SteadyClock::duration(stopped_at_->load()));
}

base::Result<base::BlockingCallRunner::Erased> fileCalls::runErased(
    std::string_view op, const std::function<base::BlockingCallRunner::Erased()>& call) {
  const auto ended = [op](const base::Error& e) {
    return base::Error::WithPrefix(std::string(op) + ": ", e);
  };
  // The count goes down on the request's thread before its caller wakes,
  // so a request that was waited for to its end never counts here.
  if (running_->load() > 0) {
    return base::Error::New(std::string(op) + ": an earlier request to the file system has not ended");
  }
  const bool stopped = stop_.Done();
  base::CancelableContext wait = stopped ? base::WithDeadline(base::Context::Background(), stoppedAt() + grace_)
                                         : base::WithTimeout(stop_, limit_);
  if (base::Error e = wait.ctx.Err()) return ended(e);
  running_->fetch_add(1);
  const std::string key = std::to_string(next_key_++);
  auto counted = [call, running = running_]() {
    base::BlockingCallRunner::Erased result = call();
    running->fetch_sub(1);
    return result;
  };
  base::Result<base::BlockingCallRunner::Erased> got = runner_.Run(wait.ctx, key, op, counted);
  if (!got.ok() && !base::IsContextError(got.error())) {
    running_->fetch_sub(1);  // no thread was started
    return got;
  }
  // A wait that the stop cut short goes on for the grace, joining the same
  // request (or running it once more, had it ended in between).
  if (!stopped && !got.ok() && stop_.Done() && got.error().Is(base::Canceled())) {
    auto [grace, cancel] = base::WithDeadline(base::Context::Background(), stoppedAt() + grace_);
    got = runner_.Run(grace, key, op, call);
  }
  return got;
}

}  // namespace pemblet::persist
