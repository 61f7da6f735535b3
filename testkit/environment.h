// Setting and removing variables of this process's environment, as tests
// that read it need, on every system (setenv on POSIX systems, _putenv_s on
// Windows: environment_posix.cc, environment_windows.cc). Like the C
// library's calls beneath them, not safe while another thread reads or
// changes the environment.
#ifndef PEMBLET_TESTKIT_ENVIRONMENT_H_
#define PEMBLET_TESTKIT_ENVIRONMENT_H_

#include <string>

namespace testkit {

// Sets `name` to `value`. Windows's C runtime has no empty variables: there
// an empty value removes `name`. Returns false on failure.
bool SetEnv(const std::string& name, const std::string& value);

// Removes `name` from the environment. Returns false on failure.
bool UnsetEnv(const std::string& name);

}  // namespace testkit

#endif  // PEMBLET_TESTKIT_ENVIRONMENT_H_
