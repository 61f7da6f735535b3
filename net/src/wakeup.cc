#include "net/wakeup.h"

#include <algorithm>
#include <mutex>

namespace base {

// The wake-up's descriptors. The cancel callback may run on another thread
// until it is unregistered, so it reaches them only under the lock; they
// close with the last owner.
struct ContextWakeup::Pipe {
  std::mutex mu;
  int read_fd = -1;
  int write_fd = -1;
  void Wake() {
    std::lock_guard lock(mu);
    if (write_fd >= 0) port::Wake(write_fd);
  }
  ~Pipe() { port::CloseWakeup(read_fd, write_fd); }
};

ContextWakeup::ContextWakeup(const Context& ctx) : pipe_(std::make_shared<Pipe>()) {
  int read_fd = -1, write_fd = -1;
  if (port::OpenWakeup(&read_fd, &write_fd) == 0) {
    pipe_->read_fd = read_fd;
    pipe_->write_fd = write_fd;
  }
  std::weak_ptr<Pipe> weak = pipe_;
  registration_ = ctx.OnCancel([weak] {
    if (auto p = weak.lock()) p->Wake();
  });
}

ContextWakeup::~ContextWakeup() { registration_ = CancelRegistration(); }

int ContextWakeup::fd() const { return pipe_->read_fd; }

Result<bool> WaitReady(int fd, port::Ready what, const Context& ctx, const ContextWakeup& wakeup,
                       std::optional<TimePoint> deadline) {
  const std::optional<TimePoint> ctx_deadline = ctx.Deadline();
  for (;;) {
    if (Error err = ctx.Err()) return err;
    const TimePoint now = SteadyClock::now();
    if (deadline && now >= *deadline) return false;
    // Without a wake-up descriptor a cancel is noticed within a second.
    int wait_ms = wakeup.fd() >= 0 ? -1 : 1000;
    for (const auto& until : {deadline, ctx_deadline}) {
      if (!until) continue;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
      const int ms = static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
      wait_ms = wait_ms < 0 ? ms : std::min(wait_ms, ms);
    }
    port::Waited waited = port::Waited::kTimedOut;
    if (int code = port::WaitReady(fd, what, wakeup.fd(), wait_ms, &waited)) {
      return Error::Os("poll", code);
    }
    if (waited == port::Waited::kReady) return true;
  }
}

}  // namespace base
