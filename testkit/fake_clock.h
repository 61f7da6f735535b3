// A clock that the test moves: steady and wall time stand still until
// Advance moves both, and waits on it end when it is moved far enough (or
// their context ends). For tests of code that takes a base::Clock (the
// ticker, the watch loop), so that hours pass in microseconds.
//
//   testkit::FakeClock clock;
//   std::thread loop([&] { watch.run(stop); });      // waits on the clock
//   ASSERT_TRUE(clock.WaitForWaits(1));              // the first wait began
//   clock.Advance(30 * base::kSecond);               // the next tick is due
//
// Safe to use from any thread. Header only: for tests that link base.
#ifndef PEMBLET_TESTKIT_FAKE_CLOCK_H_
#define PEMBLET_TESTKIT_FAKE_CLOCK_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/time_source.h"

namespace testkit {

class FakeClock final : public base::Clock {
 public:
  // Starts at an arbitrary steady time and at 2026-12-17T08:00:00Z.
  FakeClock()
      : steady_(base::TimePoint(std::chrono::hours(1000))),
        wall_(base::WallTime(std::chrono::seconds(1797494400))) {}

  base::TimePoint SteadyNow() const override {
    std::lock_guard lock(mu_);
    return steady_;
  }
  base::WallTime WallNow() const override {
    std::lock_guard lock(mu_);
    return wall_;
  }

  base::Error WaitUntil(const base::Context& ctx, base::TimePoint until) const override {
    // Registered before the lock is taken: the callback takes it, and runs
    // at once when the context has ended already.
    base::CancelRegistration woken = ctx.OnCancel([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    ++waits_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return steady_ >= until || ctx.Done(); });
    const bool came = steady_ >= until;
    lock.unlock();
    if (base::Error e = ctx.Err(); e && !came) return e;
    return base::Error();
  }

  // Moves both times forward by d and wakes the waits that are due.
  void Advance(base::Duration d) {
    std::lock_guard lock(mu_);
    steady_ = base::SaturatingAdd(steady_, d);
    wall_ += std::chrono::duration_cast<base::WallTime::duration>(d);
    cv_.notify_all();
  }

  // Blocks (in real time, at most `limit`) until WaitUntil has been called
  // `n` times in all; true if so. A loop that waits on the clock between
  // rounds has then finished its n-th round.
  bool WaitForWaits(uint64_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return waits_ >= n; });
  }
  // How many waits have begun so far.
  uint64_t Waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  base::TimePoint steady_;
  base::WallTime wall_;
  mutable uint64_t waits_ = 0;
};

}  // namespace testkit

#endif  // PEMBLET_TESTKIT_FAKE_CLOCK_H_
