// Waiting on a descriptor (a socket, a pipe, an output) until it is ready
// or a context ends, whichever comes first.
#pragma once

#include <memory>
#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "port/port.h"

namespace base {

// A descriptor that turns readable when a context ends, to poll beside the
// descriptor that an operation waits on. One per operation; the context's
// end may wake it from any thread, and it stays valid while a wake-up is
// running.
class ContextWakeup {
 public:
  explicit ContextWakeup(const Context& ctx);
  ~ContextWakeup();
  ContextWakeup(const ContextWakeup&) = delete;
  ContextWakeup& operator=(const ContextWakeup&) = delete;

  // The descriptor to poll for reading; -1 when none could be made (then
  // WaitReady looks at the context about once a second).
  int fd() const;

 private:
  struct Pipe;
  std::shared_ptr<Pipe> pipe_;
  CancelRegistration registration_;
};

// Waits until `fd` is ready for `what`, the context ends, or `deadline`
// passes. Returns true when ready, false when the deadline passed, the
// context's error when it ended first, or an OsError of poll.
Result<bool> WaitReady(int fd, port::Ready what, const Context& ctx, const ContextWakeup& wakeup,
                       std::optional<TimePoint> deadline = std::nullopt);

}  // namespace base
