// Cancellation contexts for the library's calls.
//
// A Context tells a call when to give up: it ends when it is cancelled, when
// its parent ends, or when its deadline passes. A call whose context ends
// returns promptly with the context's error, Canceled() ("context
// canceled") or DeadlineExceeded() ("context deadline exceeded"),
// whichever ended it first.
//
//   auto [ctx, cancel] = quilla::WithTimeout(quilla::Context::Background(),
//                                            std::chrono::seconds(10));
//   auto sent = client.Send(ctx, msg);  // at most 10 s, retries included
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "quilla/errors.h"

namespace quilla {

namespace internal {
struct Access;
struct CancelNode;
struct ContextNode;
}  // namespace internal

// A handle on a cancellation context. Copies share the same context.
// Contexts and their copies are safe to use from any thread, and a context
// may be ended from another thread than the one waiting on it.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends.
  static Context Background();

  // Null while the context is alive, else Canceled() or DeadlineExceeded().
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  // The earliest deadline of this context and its ancestors, if any.
  std::optional<Clock::time_point> Deadline() const;

 private:
  friend struct internal::Access;
  explicit Context(std::shared_ptr<const internal::ContextNode> node) : node_(std::move(node)) {}
  std::shared_ptr<const internal::ContextNode> node_;
};

// Ends its context when called or destroyed, so that a context is released
// on every way out of the scope that made it. Move-only; calling it from
// several threads at once is safe.
class CancelFunc {
 public:
  CancelFunc() = default;
  CancelFunc(CancelFunc&&) noexcept = default;
  CancelFunc& operator=(CancelFunc&&) noexcept = default;  // ends the context held before
  CancelFunc(const CancelFunc&) = delete;
  CancelFunc& operator=(const CancelFunc&) = delete;
  ~CancelFunc() = default;
  void operator()() const;

 private:
  friend struct internal::Access;
  explicit CancelFunc(std::shared_ptr<const internal::CancelNode> node) : node_(std::move(node)) {}
  std::shared_ptr<const internal::CancelNode> node_;
};

// A new context and the function that ends it.
struct CancelableContext {
  Context ctx;
  CancelFunc cancel;
};

// A child of parent that ends with it or when cancelled.
CancelableContext WithCancel(const Context& parent);
// A child that also ends at deadline (or at the parent's, if earlier).
CancelableContext WithDeadline(const Context& parent, Context::Clock::time_point deadline);
// WithDeadline(parent, now + timeout); a huge timeout means no deadline of
// its own.
CancelableContext WithTimeout(const Context& parent, Duration timeout);

}  // namespace quilla
