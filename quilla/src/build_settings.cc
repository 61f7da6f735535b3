/*
 * Returns the service origin and live key prefix that the build defines as macros; compilation
 * stops if either one is missing.
 */
#include "quilla/client.h"

#ifndef QUILLA_DEFAULT_ORIGIN
#error "QUILLA_DEFAULT_ORIGIN must be set by the build"
#endif
#ifndef QUILLA_LIVE_KEY_PREFIX
#error "QUILLA_LIVE_KEY_PREFIX must be set by the build"
#endif

namespace quilla {

std::string_view DefaultServiceOrigin() { return QUILLA_DEFAULT_ORIGIN; }
std::string_view LiveKeyPrefix() { return QUILLA_LIVE_KEY_PREFIX; }

}  // namespace quilla
