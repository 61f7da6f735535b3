// Waiting in tests for what nothing signals: a condition looked at again and
// again under a generous bound, and the kernel's view of a thread or process
// (asleep in a blocking call or not).
#ifndef PEMBLET_TESTKIT_WAIT_H_
#define PEMBLET_TESTKIT_WAIT_H_

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace testkit {

using namespace std::chrono_literals;

// Calls `condition` every millisecond or so until it returns true or `limit`
// passes; returns its last answer. Safe across threads when `condition` is.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s);

// The state letter the kernel shows for the process or thread `id` ('R'
// running, 'S' asleep in a blocking call, 'Z' ended and not reaped, ...), or
// 0 when there is no such task.
char TaskState(pid_t id);

// The kernel's id of the calling thread, for TaskState.
pid_t ThisThreadId();

// Waits until the process or thread `id` sleeps in a blocking call (for
// example a waiter that has started to wait); false when it has ended or
// `limit` passes first.
bool WaitUntilAsleep(pid_t id, std::chrono::milliseconds limit = 30s);

}  // namespace testkit

#endif  // PEMBLET_TESTKIT_WAIT_H_
