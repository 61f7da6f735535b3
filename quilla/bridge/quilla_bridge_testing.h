// What tests of the programs that use the bridge look for in its errors.
#pragma once

#include "base/error.h"
#include "quilla/errors.h"

namespace quilla::bridge {

// The first ValidationError in err or in any error it wraps, depth first;
// null if there is none. Valid as long as err or a copy of it.
const ValidationError* FindValidationError(const base::Error& err);

}  // namespace quilla::bridge
