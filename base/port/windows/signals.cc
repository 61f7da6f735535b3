// Stop requests on Windows: the console's control events handed to one
// waiting thread.
#include "port/port.h"

#include "port/windows/internal.h"

#include <atomic>
#include <cerrno>
#include <deque>

namespace port {

using internal::LastErrno;

void IgnoreBrokenPipe() {}

namespace {

// The console's control events, queued for Wait. The system runs the
// handler on a thread of its own, so it may take a lock.
SRWLOCK g_stop_lock = SRWLOCK_INIT;
std::deque<int> g_stop_queue;       // under g_stop_lock; 0 is a Wake
HANDLE g_stop_semaphore = nullptr;  // one count per queued entry; kept for life
INIT_ONCE g_stop_once = INIT_ONCE_STATIC_INIT;
std::atomic<bool> g_stop_active{false};

// Holds g_stop_lock for a scope.
class StopLock {
 public:
  StopLock() { AcquireSRWLockExclusive(&g_stop_lock); }
  ~StopLock() { ReleaseSRWLockExclusive(&g_stop_lock); }
  StopLock(const StopLock&) = delete;
  StopLock& operator=(const StopLock&) = delete;
};

BOOL CALLBACK MakeStopSemaphore(PINIT_ONCE, PVOID, PVOID*) {
  g_stop_semaphore = CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr);
  return TRUE;
}

void Post(int what) {
  {
    StopLock lock;
    g_stop_queue.push_back(what);
  }
  ReleaseSemaphore(g_stop_semaphore, 1, nullptr);
}

// How long the handler of a console's closing, a log off or a shut down
// holds the process alive for its stop: the system's own limit (a few
// seconds for a closing console, more for a shut down) usually ends it
// first.
constexpr DWORD kStopGraceMs = 30000;

// Runs on a thread that the system starts for the event, and only wakes
// Wait. After CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT and CTRL_SHUTDOWN_EVENT
// the system ends the process as soon as the handler returns, so it sleeps
// instead: the program stops and exits meanwhile, which ends this thread
// with the rest.
BOOL WINAPI OnConsoleControl(DWORD event) {
  const int request = internal::StopRequestOfConsoleEvent(event);
  if (request == 0) return FALSE;
  Post(request);
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(kStopGraceMs);
  return TRUE;
}

}  // namespace

int internal::StopRequestOfConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return kInterruptSignal;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return kTerminateSignal;
    default:
      return 0;
  }
}

struct StopRequests::Saved {};

StopRequests::StopRequests(std::unique_ptr<Saved> saved) : saved_(std::move(saved)) {}

Failure StopRequests::Catch(std::unique_ptr<StopRequests>* out) {
  InitOnceExecuteOnce(&g_stop_once, MakeStopSemaphore, nullptr, nullptr);
  if (g_stop_semaphore == nullptr) return {"CreateSemaphoreW", EIO};
  bool expected = false;
  if (!g_stop_active.compare_exchange_strong(expected, true)) {
    return {"stop requests are already being caught", 0};
  }
  {
    // Requests of an earlier run that nobody took must not stop this one.
    StopLock lock;
    while (!g_stop_queue.empty()) {
      g_stop_queue.pop_front();
      WaitForSingleObject(g_stop_semaphore, 0);
    }
  }
  if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
    g_stop_active = false;
    return {"SetConsoleCtrlHandler", LastErrno()};
  }
  out->reset(new StopRequests(std::make_unique<Saved>()));
  return {};
}

int StopRequests::Wait() {
  for (;;) {
    if (WaitForSingleObject(g_stop_semaphore, INFINITE) != WAIT_OBJECT_0) return 0;
    StopLock lock;
    if (g_stop_queue.empty()) continue;
    const int what = g_stop_queue.front();
    g_stop_queue.pop_front();
    return what;
  }
}

void StopRequests::Wake() { Post(0); }

StopRequests::~StopRequests() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  g_stop_active = false;
}

}  // namespace port
