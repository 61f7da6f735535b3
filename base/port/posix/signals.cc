// Signals on POSIX systems: the stop requests (SIGINT, SIGTERM) handed to
// one waiting thread, and a broken pipe made an error.
#include "port/port.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "port/posix/internal.h"

namespace port {

using internal::OpenPipe;

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

namespace {

// The pipe from the handler to Wait. It is made once and kept for the life
// of the process: a handler still running on another thread while a
// StopRequests goes away then never writes to a closed (or reused)
// descriptor. Both ends are non-blocking, so the handler never waits.
int g_stop_pipe[2] = {-1, -1};
std::once_flag g_stop_pipe_once;
int g_stop_pipe_errno = 0;
// Whether a StopRequests is alive.
std::atomic<bool> g_stop_active{false};
// Whether the handler should pass signals on; cleared before the actions
// are put back.
std::atomic<bool> g_stop_forward{false};
// The byte that Wake writes; signal numbers are never 0.
constexpr unsigned char kWakeByte = 0;

static_assert(SIGINT == kInterruptSignal && SIGTERM == kTerminateSignal);

extern "C" void OnStopSignal(int signo) {
  const int saved = errno;
  if (g_stop_forward.load()) {
    const unsigned char b = static_cast<unsigned char>(signo);
    // A full pipe already holds a wake-up; losing this byte loses nothing.
    [[maybe_unused]] ssize_t n = ::write(g_stop_pipe[1], &b, 1);
  }
  errno = saved;
}

void MakeStopPipe() {
  int fds[2];
  if (int code = OpenPipe(fds, /*nonblocking=*/true)) {
    g_stop_pipe_errno = code;
    return;
  }
  g_stop_pipe[0] = fds[0];
  g_stop_pipe[1] = fds[1];
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

struct StopRequests::Saved {
  sigset_t old_mask{};
  struct sigaction old_int {};
  struct sigaction old_term {};
  bool int_caught = false;
  bool term_caught = false;
  bool waiter_open = false;  // whether Wait opened the signals in its thread
};

StopRequests::StopRequests(std::unique_ptr<Saved> saved) : saved_(std::move(saved)) {}

Failure StopRequests::Catch(std::unique_ptr<StopRequests>* out) {
  std::call_once(g_stop_pipe_once, MakeStopPipe);
  if (g_stop_pipe[0] < 0) return {"pipe", g_stop_pipe_errno};
  bool expected = false;
  if (!g_stop_active.compare_exchange_strong(expected, true)) {
    return {"stop requests are already being caught", 0};
  }
  // Bytes of an earlier run that nobody read must not stop this one.
  unsigned char buf[64];
  while (::read(g_stop_pipe[0], buf, sizeof buf) > 0) {
  }

  std::unique_ptr<StopRequests> r(new StopRequests(std::make_unique<Saved>()));
  const sigset_t set = StopSet();
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, &r->saved_->old_mask); rc != 0) {
    g_stop_active = false;
    return {"pthread_sigmask", rc};
  }
  struct sigaction act {};
  act.sa_handler = OnStopSignal;
  sigemptyset(&act.sa_mask);
  act.sa_flags = SA_RESTART;
  g_stop_forward = true;
  // On failure the destructor undoes what was done.
  if (::sigaction(SIGINT, &act, &r->saved_->old_int) != 0) return {"sigaction", errno};
  r->saved_->int_caught = true;
  if (::sigaction(SIGTERM, &act, &r->saved_->old_term) != 0) return {"sigaction", errno};
  r->saved_->term_caught = true;
  *out = std::move(r);
  return {};
}

int StopRequests::Wait() {
  if (!saved_->waiter_open) {
    // This thread takes the signals: it is the one that leaves them open.
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    saved_->waiter_open = true;
  }
  for (;;) {
    unsigned char b = 0;
    const ssize_t n = ::read(g_stop_pipe[0], &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return 0;
    pollfd pfd{g_stop_pipe[0], POLLIN, 0};
    if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return 0;
  }
}

void StopRequests::Wake() {
  for (;;) {
    if (::write(g_stop_pipe[1], &kWakeByte, 1) == 1) return;
    if (errno == EAGAIN) {
      pollfd pfd{g_stop_pipe[1], POLLOUT, 0};
      ::poll(&pfd, 1, -1);
    } else if (errno != EINTR) {
      return;
    }
  }
}

StopRequests::~StopRequests() {
  // Back to the previous actions first, so that no new handler starts;
  // then the mask opens: a signal that arrives from here on is handled as
  // before Catch.
  g_stop_forward = false;
  if (saved_->term_caught) ::sigaction(SIGTERM, &saved_->old_term, nullptr);
  if (saved_->int_caught) ::sigaction(SIGINT, &saved_->old_int, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved_->old_mask, nullptr);
  g_stop_active = false;
}

}  // namespace port
