/*
 * Thin wrappers over setenv, with overwrite on, and unsetenv; each returns true only when the C
 * call returns 0.
 */
#include <stdlib.h>

#include "testkit/environment.h"

namespace testkit {

bool SetEnv(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool UnsetEnv(const std::string& name) { return ::unsetenv(name.c_str()) == 0; }

}  // namespace testkit
