// Cancellation contexts.
//
// A Context carries an optional deadline and a cancel signal through every
// blocking operation. It ends when it is cancelled, when its parent ends,
// or when its deadline passes; its error is then DeadlineExceeded() ("context
// deadline exceeded") or Canceled() ("context canceled"), whichever came
// first.
//
// A context ends once, by one path, whatever ends it: its error is set, its
// waiters wake and its OnCancel callbacks run, among them the ones that end
// its children.
// Deadlines are kept by one shared timer thread (started with the first
// deadline that needs it), which ends each context when its deadline
// passes; a context that ends earlier leaves the timer at once.
//
// Waiting: WaitUntil/WaitFor wake at once when the context ends. Work that
// blocks elsewhere (a socket, a curl multi handle, a condition variable of
// its own) registers a wake-up with OnCancel: that one wake-up covers the
// cancel, the parent's end and the deadline alike.
//
// Contexts, their copies, CancelFuncs and registrations are safe to use
// from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// An OnCancel registration. Unregister() (or the destructor) removes the
// callback; if the callback is running on another thread at that moment, it
// waits for it to return, so that afterwards nothing the callback uses is
// touched again and may be freed. Called from inside the callback itself,
// it returns at once. Move-only; one thread at a time.
//
// Do not unregister while holding a lock that the callback takes.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&& other) noexcept;
  CancelRegistration& operator=(CancelRegistration&&) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration();

  // Removes the callback, waiting for a run of it in progress on another
  // thread. True if the callback had not started and now never runs.
  bool Unregister();

 private:
  friend class Context;
  CancelRegistration(std::weak_ptr<void> ctx, uint64_t id) : ctx_(std::move(ctx)), id_(id) {}
  std::weak_ptr<void> ctx_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // A context that never ends.
  static Context Background();

  // Null while the context is alive, else Canceled() or DeadlineExceeded().
  // A passed deadline shows here at once, also in the moment before the
  // timer thread records the end (waking the waiters, running the
  // callbacks): so a wait that times out at the deadline sees the
  // deadline's error.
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

  // Runs fn once when the context ends, however it ends (cancel, the
  // parent's end, the deadline), on the thread that ends it: the one that
  // cancels, or the deadline timer's. Runs fn at once, on this thread, if
  // the context has already ended; never for Background(). Callbacks of one
  // context run one at a time, in the order they were registered.
  // fn must not block: it only wakes the work that waits.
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
