#include "base/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <system_error>

namespace base {
namespace {

// The pipe from the handler to the watcher. It is made once and kept for the
// life of the process: a handler still running on another thread while a
// StopSignals goes away then never writes to a closed (or reused)
// descriptor. Both ends are non-blocking, so the handler never waits.
int g_pipe[2] = {-1, -1};
std::once_flag g_pipe_once;
int g_pipe_errno = 0;
// Whether a StopSignals is alive.
std::atomic<bool> g_active{false};
// Whether the handler should pass signals on; cleared before the actions
// are put back.
std::atomic<bool> g_forward{false};
// The byte that tells the watcher to end; signal numbers are never 0.
constexpr unsigned char kQuit = 0;

extern "C" void OnStopSignal(int signo) {
  const int saved = errno;
  if (g_forward.load()) {
    const unsigned char b = static_cast<unsigned char>(signo);
    // A full pipe already holds a wake-up; losing this byte loses nothing.
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
  }
  errno = saved;
}

void MakePipe() {
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe_errno = errno;
    g_pipe[0] = g_pipe[1] = -1;
  }
}

// Reads what the pipe holds now, without waiting.
void Drain() {
  unsigned char buf[64];
  while (::read(g_pipe[0], buf, sizeof buf) > 0) {
  }
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopSignals::StopSignals(CancelableContext ctx)
    : ctx_(std::move(ctx.ctx)), cancel_(std::move(ctx.cancel)) {}

Result<std::unique_ptr<StopSignals>> StopSignals::Catch(const Context& parent) {
  std::call_once(g_pipe_once, MakePipe);
  if (g_pipe[0] < 0) return Error::Os("pipe2", g_pipe_errno);
  bool expected = false;
  if (!g_active.compare_exchange_strong(expected, true)) {
    return Error::New("stop signals are already being caught");
  }
  // Bytes of an earlier run that nobody read must not stop this one.
  Drain();

  std::unique_ptr<StopSignals> s(new StopSignals(WithCancel(parent)));
  const sigset_t set = StopSet();
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, &s->old_mask_); rc != 0) {
    g_active = false;
    return Error::Os("pthread_sigmask", rc);
  }
  try {
    s->watcher_ = std::thread([p = s.get()] { p->Watch(); });
  } catch (const std::system_error& e) {
    pthread_sigmask(SIG_SETMASK, &s->old_mask_, nullptr);
    g_active = false;
    return Error::Os("pthread_create", e.code().value());
  }

  struct sigaction act {};
  act.sa_handler = OnStopSignal;
  sigemptyset(&act.sa_mask);
  act.sa_flags = SA_RESTART;
  g_forward = true;
  // On failure the destructor undoes what was done.
  if (::sigaction(SIGINT, &act, &s->old_int_) != 0) return Error::Os("sigaction", errno);
  s->int_caught_ = true;
  if (::sigaction(SIGTERM, &act, &s->old_term_) != 0) return Error::Os("sigaction", errno);
  s->term_caught_ = true;
  return s;
}

void StopSignals::Watch() {
  // This thread takes the signals: it is the one that leaves them open.
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  pollfd pfd{g_pipe[0], POLLIN, 0};
  for (;;) {
    if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return;
    unsigned char buf[64];
    ssize_t n;
    while ((n = ::read(g_pipe[0], buf, sizeof buf)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == kQuit) return;
        int none = 0;
        if (received_.compare_exchange_strong(none, buf[i])) cancel_();
      }
    }
  }
}

StopSignals::~StopSignals() {
  // Back to the previous actions first, so that no new handler starts;
  // then the watcher ends, and last the mask opens: a signal that arrives
  // from here on is handled as before Catch.
  g_forward = false;
  if (term_caught_) ::sigaction(SIGTERM, &old_term_, nullptr);
  if (int_caught_) ::sigaction(SIGINT, &old_int_, nullptr);
  if (watcher_.joinable()) {
    const unsigned char quit = kQuit;
    for (;;) {
      if (::write(g_pipe[1], &quit, 1) == 1) break;
      if (errno == EAGAIN) {
        pollfd pfd{g_pipe[1], POLLOUT, 0};
        ::poll(&pfd, 1, -1);
      } else if (errno != EINTR) {
        break;
      }
    }
    watcher_.join();
  }
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  g_active = false;
}

}  // namespace base
