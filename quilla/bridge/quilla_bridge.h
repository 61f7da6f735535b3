// Where quilla meets base, for the programs of this tree that use base's
// contexts and errors themselves (the pemblet command): a base::Context
// handed to a quilla call, and quilla's errors carried on inside base::Error
// values with their APIError and ValidationError still reachable after any
// wrapping. Not installed: a program outside this tree sees quilla's own
// types only. Every function is safe to call from any thread.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "quilla/context.h"
#include "quilla/errors.h"

namespace quilla::bridge {

// A quilla context that ends exactly when ctx ends, with ctx's error.
Context FromBase(const base::Context& ctx);

// The same error as a base::Error: the same text and causes, the context
// errors as base::Canceled() and base::DeadlineExceeded() themselves.
base::Error ToBase(const Error& err);
template <class T>
base::Result<T> ToBase(Result<T> r) {
  if (!r.ok()) return ToBase(r.error());
  return std::move(*r);
}

// The first APIError in err or in any error it wraps, depth first; null if
// there is none. Valid as long as err or a copy of it.
const APIError* FindAPIError(const base::Error& err);

}  // namespace quilla::bridge
