/*
 * Reads a ValidationError out of the payload base::Error::Find locates, as FindAPIError does.
 */
#include "quilla_bridge_testing.h"

#include "access.h"

namespace quilla::bridge {

const ValidationError* FindValidationError(const base::Error& err) {
  const auto* p = err.Find<internal::ValidationErrorPayload>();
  return p ? &p->value : nullptr;
}

}  // namespace quilla::bridge
