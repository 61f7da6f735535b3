// The C runtime's environment, which getenv reads; _putenv_s passes the
// change on to the process's, which programs started later inherit.
#include <stdlib.h>

#include "testkit/environment.h"

namespace testkit {

bool SetEnv(const std::string& name, const std::string& value) {
  return ::_putenv_s(name.c_str(), value.c_str()) == 0;
}

bool UnsetEnv(const std::string& name) { return ::_putenv_s(name.c_str(), "") == 0; }

}  // namespace testkit
