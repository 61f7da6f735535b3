// The library's cancellation contexts over base's.
#include "quilla/context.h"

#include "access.h"

namespace quilla {

using internal::Access;

// The background handle is built once, from base's background, on first call; every later call
// returns a copy of that static handle.
Context Context::Background() {
  static const Context bg = Access::Wrap(base::Context::Background());
  return bg;
}

Error Context::Err() const { return Access::Wrap(Access::Base(*this).Err()); }

std::optional<Context::Clock::time_point> Context::Deadline() const {
  return Access::Base(*this).Deadline();
}

// A CancelFunc with no node does nothing when called.
void CancelFunc::operator()() const {
  if (node_) node_->cancel();
}

// WithCancel, WithDeadline and WithTimeout all unwrap the parent through Access::Base, so a parent
// with no node acts as the background. They then call base's function and wrap its result back
// into the library's type.
CancelableContext WithCancel(const Context& parent) {
  return Access::Wrap(base::WithCancel(Access::Base(parent)));
}

CancelableContext WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  return Access::Wrap(base::WithDeadline(Access::Base(parent), deadline));
}

CancelableContext WithTimeout(const Context& parent, Duration timeout) {
  return Access::Wrap(base::WithTimeout(Access::Base(parent), timeout));
}

namespace internal {

const base::Context& Access::Base(const Context& ctx) {
  // A moved-from handle stands for a context that never ends.
  static const base::Context bg = base::Context::Background();
  // A null node falls back to a static base background, which is built once and never cancelled.
  return ctx.node_ ? ctx.node_->ctx : bg;
}

}  // namespace internal
}  // namespace quilla
