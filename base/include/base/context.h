// Cancellation contexts.
//
// A Context carries an optional deadline and a cancel signal through every
// blocking operation. It ends when it is cancelled, when its parent ends,
// or when its deadline passes; its error is then DeadlineExceeded() ("context
// deadline exceeded") or Canceled() ("context canceled"), whichever came
// first.
//
// Waiting: WaitUntil/WaitFor wake at once when the context ends. Work that
// blocks elsewhere (a socket, a curl multi handle) registers a wake-up with
// OnCancel and bounds its own waits by Deadline(): a deadline is observed by
// whoever waits, so no timer thread is needed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/duration.h"
#include "base/error.h"

namespace base {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

// The sentinel errors of an ended context; compare with Error::Is.
const Error& Canceled();
const Error& DeadlineExceeded();
// True if err is, or wraps, one of the two context errors.
bool IsContextError(const Error& err);

// The payload of both sentinel errors.
class ContextError : public ErrorPayload {
 public:
  explicit ContextError(bool deadline) : deadline_(deadline) {}
  std::string Text() const override {
    return deadline_ ? "context deadline exceeded" : "context canceled";
  }
  bool Deadline() const { return deadline_; }

 private:
  bool deadline_;
};

class Context;

// Undoes an OnCancel registration when destroyed.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&&) noexcept = default;
  CancelRegistration& operator=(CancelRegistration&&) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration();

 private:
  friend class Context;
  CancelRegistration(std::weak_ptr<void> ctx, uint64_t id) : ctx_(std::move(ctx)), id_(id) {}
  void Release();
  std::weak_ptr<void> ctx_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // A context that never ends.
  static Context Background();

  // Null while the context is alive, else Canceled() or DeadlineExceeded().
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  // The earliest deadline of this context and its ancestors.
  std::optional<TimePoint> Deadline() const;

  // Blocks until `until` or the end of the context, whichever is first.
  // Returns null if `until` came first, else the context's error.
  Error WaitUntil(TimePoint until) const;
  // WaitUntil(now + d); a d of zero or less returns null at once.
  Error WaitFor(Duration d) const;
  // Blocks until the context ends and returns its error. Never returns for a
  // context without deadline that nobody cancels.
  Error Wait() const;

  // Runs fn once, on the cancelling thread, when the context is cancelled
  // (directly or through an ancestor); at once if it already was. Not run
  // when only the deadline passes: bound waits by Deadline() as well.
  // fn must not block and must not register or cancel on this context.
  [[nodiscard]] CancelRegistration OnCancel(std::function<void()> fn) const;

  struct State;

 private:
  friend class CancelFunc;
  friend struct ContextFactory;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// Cancels its context when called or destroyed (so a context is released on
// every way out of the scope that made it). Move-only.
class CancelFunc {
 public:
  CancelFunc() = default;
  CancelFunc(CancelFunc&&) noexcept = default;
  CancelFunc& operator=(CancelFunc&& other) noexcept;
  CancelFunc(const CancelFunc&) = delete;
  CancelFunc& operator=(const CancelFunc&) = delete;
  ~CancelFunc();
  void operator()() const;

 private:
  friend struct ContextFactory;
  explicit CancelFunc(std::shared_ptr<Context::State> s) : state_(std::move(s)) {}
  std::shared_ptr<Context::State> state_;
};

struct CancelableContext {
  Context ctx;
  CancelFunc cancel;
};

// A child that ends with its parent or when cancelled.
CancelableContext WithCancel(const Context& parent);
// A child that also ends at `deadline` (or at the parent's, if earlier).
CancelableContext WithDeadline(const Context& parent, TimePoint deadline);
// WithDeadline(parent, now + timeout), saturating.
CancelableContext WithTimeout(const Context& parent, Duration timeout);

}  // namespace base
