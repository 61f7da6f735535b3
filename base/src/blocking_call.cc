#include "base/blocking_call.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "port/port.h"

namespace base {
namespace {

// One call running on its thread, and the callers waiting for it.
struct Call {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  BlockingCallRunner::Erased result;
};

}  // namespace

struct BlockingCallRunner::State {
  explicit State(BlockingCallOptions o) : options(std::move(o)) {}

  const BlockingCallOptions options;
  mutable std::mutex mu;
  std::map<std::string, std::shared_ptr<Call>> running;
  size_t in_flight = 0;
};

namespace {

// The end of a call, on its thread: its result to the waiters, its key free
// for the next call.
void Finish(const std::shared_ptr<BlockingCallRunner::State>& state, const std::string& key,
            const std::shared_ptr<Call>& call, BlockingCallRunner::Erased result) {
  {
    std::lock_guard lock(call->mu);
    call->result = std::move(result);
    call->done = true;
  }
  call->cv.notify_all();
  std::lock_guard lock(state->mu);
  if (auto it = state->running.find(key); it != state->running.end() && it->second == call) {
    state->running.erase(it);
  }
  --state->in_flight;
}

Error ContextEnd(const BlockingCallOptions& options, std::string_view op, Error err) {
  if (!options.name_context_end) return err;
  std::string prefix(op);
  prefix += ": ";
  return Error::WithPrefix(prefix, std::move(err));
}

}  // namespace

BlockingCallRunner::BlockingCallRunner(BlockingCallOptions options)
    : state_(std::make_shared<State>(std::move(options))) {}

Result<BlockingCallRunner::Erased> BlockingCallRunner::Run(const Context& ctx,
                                                           const std::string& key,
                                                           std::string_view op,
                                                           std::function<Erased()> fn) {
  const BlockingCallOptions& options = state_->options;
  if (Error err = ctx.Err()) return ContextEnd(options, op, std::move(err));

  // The running call under `key`, or a new one.
  std::shared_ptr<Call> call;
  {
    std::lock_guard lock(state_->mu);
    if (auto it = state_->running.find(key); it != state_->running.end()) {
      call = it->second;
    } else {
      if (options.limit != 0 && state_->in_flight >= options.limit) {
        return Error::New(std::string(op) + ": " + options.busy_reason);
      }
      call = std::make_shared<Call>();
      port::Thread thread;
      port::Thread::Options thread_options;
      thread_options.stack_size = options.stack_size;
      thread_options.block_signals = true;
      const int code = thread.Start(
          [state = state_, key, call, fn = std::move(fn)] { Finish(state, key, call, fn()); },
          thread_options);
      if (code != 0) return Error::Os(std::string(op), code);
      thread.Detach();
      // The thread removes the entry under this lock, so after it is made.
      state_->running.emplace(key, call);
      ++state_->in_flight;
    }
  }

  // The context's end wakes the wait below. Declared before the lock, so
  // that it is unregistered after the lock is released: the callback takes
  // the lock.
  const CancelRegistration wake = ctx.OnCancel([call] {
    { std::lock_guard lock(call->mu); }
    call->cv.notify_all();
  });
  std::unique_lock lock(call->mu);
  call->cv.wait(lock, [&] { return call->done || ctx.Done(); });
  if (!call->done) return ContextEnd(options, op, ctx.Err());
  return call->result;
}

size_t BlockingCallRunner::InFlight() const {
  std::lock_guard lock(state_->mu);
  return state_->in_flight;
}

}  // namespace base
