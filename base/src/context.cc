#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace base {

const Error& Canceled() {
  static const Error err = Error::Of(ContextError(false));
  return err;
}

const Error& DeadlineExceeded() {
  static const Error err = Error::Of(ContextError(true));
  return err;
}

bool IsContextError(const Error& err) { return err.Has<ContextError>(); }

struct Context::State {
  bool never_ends = false;
  std::optional<TimePoint> deadline;

  std::mutex mu;
  std::condition_variable cv;
  Error err;  // set once, under mu
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  CancelRegistration parent_registration;

  // Records the end (if not ended yet), wakes every waiter and runs the
  // callbacks outside the lock. A deadline that has already passed wins
  // over a later cancel.
  void End(const Error& why) {
    std::map<uint64_t, std::function<void()>> to_run;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = (deadline && SteadyClock::now() >= *deadline) ? DeadlineExceeded() : why;
      to_run.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : to_run) fn();
    // No longer interested in the parent's end.
    CancelRegistration released = std::move(parent_registration);
  }

  // Under mu: the error, noting an expired deadline.
  Error ErrLocked() {
    if (!err && deadline && SteadyClock::now() >= *deadline) err = DeadlineExceeded();
    return err;
  }
};

struct ContextFactory {
  static CancelableContext Make(const Context& parent, std::optional<TimePoint> deadline) {
    auto state = std::make_shared<Context::State>();
    const auto& p = parent.state_;
    state->deadline = p->deadline;
    if (deadline && (!state->deadline || *deadline < *state->deadline)) state->deadline = deadline;
    if (!p->never_ends) {
      std::weak_ptr<Context::State> weak = state;
      state->parent_registration = parent.OnCancel([weak] {
        if (auto s = weak.lock()) s->End(Canceled());
      });
      // The parent may have ended (by cancel) before we registered: OnCancel
      // then ran the callback at once, which is what we want.
    }
    return CancelableContext{Context(state), CancelFunc(state)};
  }
};

Context Context::Background() {
  static const std::shared_ptr<State> background = [] {
    auto s = std::make_shared<State>();
    s->never_ends = true;
    return s;
  }();
  return Context(background);
}

Error Context::Err() const {
  if (state_->never_ends) return Error();
  std::lock_guard lock(state_->mu);
  return state_->ErrLocked();
}

std::optional<TimePoint> Context::Deadline() const { return state_->deadline; }

Error Context::WaitUntil(TimePoint until) const {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  for (;;) {
    if (Error e = s.ErrLocked()) return e;
    const TimePoint now = SteadyClock::now();
    if (now >= until) return Error();
    TimePoint wake = until;
    if (s.deadline && *s.deadline < wake) wake = *s.deadline;
    s.cv.wait_until(lock, wake);
  }
}

Error Context::WaitFor(Duration d) const {
  if (d <= Duration::zero()) return Error();
  const TimePoint now = SteadyClock::now();
  const auto room = TimePoint::max() - now;
  const TimePoint until =
      d >= room ? TimePoint::max() : now + std::chrono::duration_cast<SteadyClock::duration>(d);
  return WaitUntil(until);
}

Error Context::Wait() const { return WaitUntil(TimePoint::max()); }

CancelRegistration Context::OnCancel(std::function<void()> fn) const {
  State& s = *state_;
  if (s.never_ends) return CancelRegistration();
  {
    std::lock_guard lock(s.mu);
    if (!s.err) {
      const uint64_t id = s.next_id++;
      s.callbacks.emplace(id, std::move(fn));
      return CancelRegistration(std::weak_ptr<void>(state_), id);
    }
  }
  fn();
  return CancelRegistration();
}

void CancelRegistration::Release() {
  if (id_ == 0) return;
  if (auto p = ctx_.lock()) {
    auto* s = static_cast<Context::State*>(p.get());
    std::lock_guard lock(s->mu);
    s->callbacks.erase(id_);
  }
  ctx_.reset();
  id_ = 0;
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    Release();
    ctx_ = std::move(other.ctx_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

CancelRegistration::~CancelRegistration() { Release(); }

CancelFunc& CancelFunc::operator=(CancelFunc&& other) noexcept {
  if (this != &other) {
    (*this)();
    state_ = std::move(other.state_);
  }
  return *this;
}

CancelFunc::~CancelFunc() { (*this)(); }

void CancelFunc::operator()() const {
  if (state_) state_->End(Canceled());
}

CancelableContext WithCancel(const Context& parent) {
  return ContextFactory::Make(parent, std::nullopt);
}

CancelableContext WithDeadline(const Context& parent, TimePoint deadline) {
  return ContextFactory::Make(parent, deadline);
}

CancelableContext WithTimeout(const Context& parent, Duration timeout) {
  const TimePoint now = SteadyClock::now();
  TimePoint deadline;
  if (timeout <= Duration::zero()) {
    deadline = now;
  } else if (timeout >= TimePoint::max() - now) {
    deadline = TimePoint::max();
  } else {
    deadline = now + std::chrono::duration_cast<SteadyClock::duration>(timeout);
  }
  return ContextFactory::Make(parent, deadline);
}

}  // namespace base
