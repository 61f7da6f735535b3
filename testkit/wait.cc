#include "testkit/wait.h"

#include <unistd.h>

#include <string>
#include <thread>

#include "testkit/temp_files.h"

namespace testkit {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

char TaskState(pid_t id) {
  // /proc/ID/stat names threads of this process too, though /proc does not
  // list them. The state follows the command name, which may hold ") ".
  const std::optional<std::string> stat = ReadFile("/proc/" + std::to_string(id) + "/stat");
  if (!stat) return 0;
  const std::size_t close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() ? 0 : (*stat)[close + 2];
}

pid_t ThisThreadId() { return ::gettid(); }

bool WaitUntilAsleep(pid_t id, std::chrono::milliseconds limit) {
  char state = 0;
  WaitUntil(
      [&] {
        state = TaskState(id);
        return state == 'S' || state == 'Z' || state == 0;
      },
      limit);
  return state == 'S';
}

}  // namespace testkit
