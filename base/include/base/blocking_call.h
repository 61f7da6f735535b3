// Calls that block and cannot be interrupted (a lookup in the system's
// resolver, a query of a file system whose server may never answer), made
// to end with a context.
//
// Each call runs on a thread of its own that nobody joins: a caller waits
// for its result no longer than its context lives, then leaves it running,
// and the result of an abandoned call is dropped when it comes. A caller
// that asks under the same key while a call is still running joins it
// rather than starting another, so a call that hangs for good costs one
// thread per key; an optional limit on the calls in flight, abandoned ones
// included, bounds the threads whatever the keys.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace base {

struct BlockingCallOptions {
  // The most calls in flight at once, abandoned ones included; 0 for no
  // limit. A caller that would start one more is refused with
  // "<op>: <busy_reason>"; joining a running call is never refused.
  size_t limit = 0;
  std::string busy_reason = "too many calls in progress";
  // The stack size of the calls' threads; 0 for the system's default.
  size_t stack_size = 0;
  // Whether a caller whose context ends first gets the context's error as
  // it is (false) or after "<op>: " (true).
  bool name_context_end = false;
};

// What BlockingCalls<T> does whatever T is: the calls in flight by key,
// their threads, and the waits. Results travel type-erased; use it through
// BlockingCalls<T>. Safe to use from several threads at once; it may be
// destroyed while its calls still run (they keep what they use).
class BlockingCallRunner {
 public:
  using Erased = std::shared_ptr<const void>;

  explicit BlockingCallRunner(BlockingCallOptions options);

  // See BlockingCalls<T>::Run; `call`'s result is what the caller gets.
  Result<Erased> Run(const Context& ctx, const std::string& key, std::string_view op,
                     std::function<Erased()> call);
  // The calls whose threads are still running, abandoned ones included.
  size_t InFlight() const;

  struct State;  // what the calls' threads share with the callers

 private:
  std::shared_ptr<State> state_;
};

// Uninterruptible calls of one kind, each giving a Result<T>: one instance
// per kind of call (the lookups of a resolver, the disk queries of a probe),
// so that a key always names calls of the same kind. Safe to use from
// several threads at once; a process-wide instance is best never destroyed
// (made with new), so that no caller outlives it at exit.
template <class T>
class BlockingCalls {
 public:
  explicit BlockingCalls(BlockingCallOptions options = {}) : runner_(std::move(options)) {}

  // Waits for the result of the call running under `key`, starting `call`
  // on a thread of its own when none is (a call that has just ended may
  // still be joined for a moment, and give its result once more). `op` names the request in the
  // errors made here ("lookup example.com"). Returns the call's result, or
  // when ctx ends first (or had ended) the context's error as the options
  // say; "<op>: <busy_reason>" at the limit; Error::Os(op, errno) when no
  // thread could be started.
  Result<T> Run(const Context& ctx, const std::string& key, std::string_view op,
                std::function<Result<T>()> call) {
    Result<BlockingCallRunner::Erased> got =
        runner_.Run(ctx, key, op, [call = std::move(call)]() -> BlockingCallRunner::Erased {
          return std::make_shared<const Result<T>>(call());
        });
    if (!got.ok()) return got.error();
    return *std::static_pointer_cast<const Result<T>>(*got);
  }

  // The calls whose threads are still running, abandoned ones included.
  size_t InFlight() const { return runner_.InFlight(); }

 private:
  BlockingCallRunner runner_;
};

}  // namespace base
