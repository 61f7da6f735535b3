// Waits a minute and ends: a running program whose executable a test
// replaces. Never installed.
#include <chrono>
#include <thread>

int main() {
  std::this_thread::sleep_for(std::chrono::minutes(1));
  return 0;
}
