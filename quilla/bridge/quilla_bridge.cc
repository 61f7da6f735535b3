/*
 * Converts between quilla's handles and base's contexts and errors through Access, and reads
 * APIError payloads out of base::Error trees.
 */
#include "quilla_bridge.h"

#include "access.h"

namespace quilla::bridge {

using internal::Access;

Context FromBase(const base::Context& ctx) { return Access::Wrap(ctx); }

base::Error ToBase(const Error& err) { return Access::Base(err); }

const APIError* FindAPIError(const base::Error& err) {
  const auto* p = err.Find<internal::APIErrorPayload>();
  return p ? &p->value : nullptr;
}

}  // namespace quilla::bridge
