#include "base/stop_signals.h"

#include <system_error>

#include "port/port.h"

namespace base {

StopSignals::StopSignals(CancelableContext ctx, std::unique_ptr<port::StopRequests> requests)
    : ctx_(std::move(ctx.ctx)), cancel_(std::move(ctx.cancel)), requests_(std::move(requests)) {}

Result<std::unique_ptr<StopSignals>> StopSignals::Catch(const Context& parent) {
  std::unique_ptr<port::StopRequests> requests;
  if (port::Failure f = port::StopRequests::Catch(&requests)) {
    return Error::FromSystem(std::move(f.call), f.code);
  }
  std::unique_ptr<StopSignals> s(new StopSignals(WithCancel(parent), std::move(requests)));
  try {
    s->watcher_ = std::thread([p = s.get()] { p->Watch(); });
  } catch (const std::system_error& e) {
    return Error::Os("pthread_create", e.code().value());
  }
  return s;
}

void StopSignals::Watch() {
  while (const int sig = requests_->Wait()) {
    int none = 0;
    if (received_.compare_exchange_strong(none, sig)) cancel_();
  }
}

StopSignals::~StopSignals() {
  // The watcher ends first; then the previous actions and the calling
  // thread's mask come back: a signal that arrives from here on is handled
  // as before Catch.
  if (watcher_.joinable()) {
    requests_->Wake();
    watcher_.join();
  }
  requests_.reset();
}

}  // namespace base
