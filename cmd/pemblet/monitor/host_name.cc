#include "monitor/host_name.h"

#include <unistd.h>

#include <climits>
#include <cstring>

namespace pemblet::monitor {

std::string hostName() {
#ifdef HOST_NAME_MAX
  char buf[HOST_NAME_MAX + 1];
#else
  char buf[256];
#endif
  if (gethostname(buf, sizeof buf) != 0) return std::string();
  // POSIX leaves termination open when the name was cut short.
  return std::string(buf, strnlen(buf, sizeof buf));
}

}  // namespace pemblet::monitor
