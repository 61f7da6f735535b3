#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "context_testing.h"
#include "port/port.h"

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

namespace {

// A deadline's place in the timer: the time, then the order of arrival, so
// that equal deadlines of different contexts stay apart.
using DeadlineKey = std::pair<TimePoint, uint64_t>;

}  // namespace

struct Context::State {
  ~State();

  bool never_ends = false;
  std::optional<TimePoint> deadline;
  // The entry in the deadline timer, if the context has one; set before the
  // state is shared.
  std::optional<DeadlineKey> timer_key;

  std::mutex mu;
  std::condition_variable cv;             // the end, for WaitUntil
  std::condition_variable callback_done;  // a callback returned, for Unregister
  Error err;                              // set once, under mu
  std::atomic<bool> ended{false};         // err is set and final
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;  // not yet run
  uint64_t running = 0;                                 // the callback End runs now
  std::thread::id ending_thread;                        // the thread that runs End
  CancelRegistration parent_registration;

  // Ends the context unless it has ended already: records why, wakes every
  // waiter, leaves the timer, runs the callbacks one at a time outside the
  // lock (the children's among them), and last drops the parent's
  // callback. A deadline that has already passed wins over a later cancel,
  // unless `exact`: a child that ends with its parent takes the parent's
  // reason as it stands, as the parent's own end already weighed the
  // deadline they share.
  void End(const Error& why, bool exact = false);
  // The body of CancelRegistration::Unregister.
  bool Unregister(uint64_t id);
};

namespace {

// The thread that ends contexts at their deadlines, with the deadlines due
// in time order. Started by the first deadline; it then lives as long as
// the process, waiting idle while nothing is due, so that it never has to
// be joined. Safe across threads.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    static DeadlineTimer* const timer = new DeadlineTimer;  // never destroyed
    return *timer;
  }

  static DeadlineKey NewKey(TimePoint when) {
    static std::atomic<uint64_t> seq{0};
    return {when, seq.fetch_add(1, std::memory_order_relaxed)};
  }

  void Add(const DeadlineKey& key, std::weak_ptr<Context::State> state) {
    std::lock_guard lock(mu_);
    // A thread that cannot be had now (a process limit) is asked for again
    // with the next deadline; the ones held meanwhile end late.
    if (!started_) started_ = Start();
    due_.emplace(key, std::move(state));
    if (due_.begin()->first == key) cv_.notify_one();
  }

  void Remove(const DeadlineKey& key) {
    std::lock_guard lock(mu_);
    due_.erase(key);
  }

  size_t Pending() {
    std::lock_guard lock(mu_);
    return due_.size();
  }

 private:
  // Under mu_. The thread takes no signals: they go to the threads that
  // expect them.
  bool Start() {
    port::Thread thread;
    if (thread.Start([this] { Run(); }, {.block_signals = true}) != 0) return false;
    thread.Detach();
    return true;
  }

  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (due_.empty()) {
        cv_.wait(lock);
        continue;
      }
      const auto first = due_.begin();
      const TimePoint when = first->first.first;
      if (SteadyClock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      std::shared_ptr<Context::State> state = first->second.lock();
      due_.erase(first);
      lock.unlock();
      if (state) state->End(DeadlineExceeded());
      state.reset();  // may be the last owner; its destructor takes mu_
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<DeadlineKey, std::weak_ptr<Context::State>> due_;
  bool started_ = false;
};

}  // namespace

Context::State::~State() {
  if (timer_key) DeadlineTimer::Get().Remove(*timer_key);
}

void Context::State::End(const Error& why, bool exact) {
  std::unique_lock lock(mu);
  if (err) return;
  err = (!exact && deadline && SteadyClock::now() >= *deadline) ? DeadlineExceeded() : why;
  ended.store(true, std::memory_order_release);
  ending_thread = std::this_thread::get_id();
  cv.notify_all();
  lock.unlock();

  if (timer_key) DeadlineTimer::Get().Remove(*timer_key);

  // A callback is taken out of the map before it runs: Unregister then
  // finds it running (and waits) or gone, never half-way.
  lock.lock();
  while (!callbacks.empty()) {
    const auto next = callbacks.begin();
    running = next->first;
    std::function<void()> fn = std::move(next->second);
    callbacks.erase(next);
    lock.unlock();
    fn();
    fn = nullptr;  // what it holds goes before its registration is told
    lock.lock();
    running = 0;
    callback_done.notify_all();
  }
  // No longer interested in the parent's end. Released outside the lock:
  // when the parent's end is what runs this, the release sees its own
  // callback running on this thread and returns at once.
  CancelRegistration from_parent = std::move(parent_registration);
  lock.unlock();
}

bool Context::State::Unregister(uint64_t id) {
  std::unique_lock lock(mu);
  if (callbacks.erase(id) > 0) return true;
  // Running on this very thread means called from inside the callback.
  if (running == id && ending_thread != std::this_thread::get_id()) {
    callback_done.wait(lock, [&] { return running != id; });
  }
  return false;
}

struct ContextFactory {
  static CancelableContext Make(const Context& parent, std::optional<TimePoint> deadline) {
    const auto& p = parent.state_;
    auto state = std::make_shared<Context::State>();
    // The parent's deadline ends the child through the parent; the timer
    // holds only a deadline of the child's own that comes earlier.
    const bool own_deadline = deadline && (!p->deadline || *deadline < *p->deadline);
    state->deadline = own_deadline ? deadline : p->deadline;
    CancelableContext made{Context(state), CancelFunc(state)};
    // A parent that has ended already hands on its reason, whatever the
    // child's own deadline.
    if (p->ended.load(std::memory_order_acquire)) {
      state->End(p->err, /*exact=*/true);
      return made;
    }
    if (own_deadline && SteadyClock::now() >= *deadline) {
      state->End(DeadlineExceeded());
      return made;
    }
    // Into the timer before anything else can end the context, so that
    // End always finds the entry to remove.
    if (own_deadline && *deadline != TimePoint::max()) {
      state->timer_key = DeadlineTimer::NewKey(*deadline);
      DeadlineTimer::Get().Add(*state->timer_key, state);
    }
    if (!p->never_ends) {
      std::weak_ptr<Context::State> weak = state;
      // If the parent has ended or is ending meanwhile, this callback runs
      // at once or on the parent's ending thread: both end the child.
      // The callback runs only while the parent ends (or here, at once), so
      // the parent's state outlives it; the parent's reason is final by then.
      const Context::State* parent_state = p.get();
      CancelRegistration registration = parent.OnCancel([weak, parent_state, own_deadline] {
        if (auto s = weak.lock()) s->End(parent_state->err, /*exact=*/!own_deadline);
      });
      // Kept only while the child lives on; an ended child has given up its
      // parent already, so the registration goes here, outside the lock.
      std::lock_guard lock(state->mu);
      if (!state->err) state->parent_registration = std::move(registration);
    }
    return made;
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
  const State& s = *state_;
  if (s.ended.load(std::memory_order_acquire)) return s.err;  // final once set
  // The end that the timer is about to record: whatever ends the context
  // after its deadline records the deadline.
  if (s.deadline && SteadyClock::now() >= *s.deadline) return DeadlineExceeded();
  return Error();
}

std::optional<TimePoint> Context::Deadline() const { return state_->deadline; }

Error Context::WaitUntil(TimePoint until) const {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  if (s.cv.wait_until(lock, until, [&] { return static_cast<bool>(s.err); })) return s.err;
  lock.unlock();
  return Err();  // `until` came; the deadline may have come with it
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
  if (s.never_ends || !fn) return CancelRegistration();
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

CancelRegistration::CancelRegistration(CancelRegistration&& other) noexcept
    : ctx_(std::move(other.ctx_)), id_(std::exchange(other.id_, 0)) {}

bool CancelRegistration::Unregister() {
  if (id_ == 0) return false;
  bool removed = false;
  // A context whose state is gone is not ending: End holds the state.
  if (auto p = ctx_.lock()) removed = static_cast<Context::State*>(p.get())->Unregister(id_);
  ctx_.reset();
  id_ = 0;
  return removed;
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& other) noexcept {
  if (this != &other) {
    Unregister();
    ctx_ = std::move(other.ctx_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelRegistration::~CancelRegistration() { Unregister(); }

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

size_t PendingDeadlines() { return DeadlineTimer::Get().Pending(); }

}  // namespace base
