// The interrupt and termination signals as the cancellation of a context.
//
// While a StopSignals is alive, SIGINT and SIGTERM (on Windows Ctrl+C,
// Ctrl+Break and the console's closing) no longer end the process: the
// first of them cancels stop_context(). The platform unit catches them
// (port::StopRequests: a tiny handler that writes to a pipe) and a thread
// of the StopSignals waits for them and cancels the context.
//
// Catch blocks the two signals in the calling thread, so threads that it
// starts afterwards inherit the block and are never interrupted by them; the
// watcher thread alone leaves them open, so the kernel delivers them there.
// A thread started earlier with the signals open may still receive one; the
// handler then runs on that thread and wakes the watcher just the same.
//
// Destruction stops the watcher and puts back the previous signal actions
// and the calling thread's previous signal mask; call it on the thread that
// called Catch. Only one StopSignals may exist at a time. The class itself
// is not safe for concurrent use; stop_context() may be shared freely.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "base/context.h"
#include "base/error.h"

namespace port {
class StopRequests;
}

namespace base {

class StopSignals {
 public:
  // Starts catching SIGINT and SIGTERM; the context it gives ends when one
  // arrives or when `parent` ends. Fails if the pipe, the thread or the
  // signal actions cannot be set up, or if another StopSignals is alive;
  // nothing is left changed then.
  static Result<std::unique_ptr<StopSignals>> Catch(const Context& parent);

  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Cancelled by the first SIGINT or SIGTERM.
  const Context& stop_context() const { return ctx_; }
  // The signal that cancelled the context (port::kInterruptSignal or
  // port::kTerminateSignal, SIGINT's and SIGTERM's numbers), 0 while none
  // has arrived.
  int signal_number() const { return received_.load(); }

 private:
  StopSignals(CancelableContext ctx, std::unique_ptr<port::StopRequests> requests);
  void Watch();

  Context ctx_;
  CancelFunc cancel_;
  std::atomic<int> received_{0};
  std::unique_ptr<port::StopRequests> requests_;
  std::thread watcher_;
};

}  // namespace base
