// Threads on POSIX systems: pthreads with a chosen stack and signal mask.
#include "port/port.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <climits>
#include <memory>

namespace port {

struct Thread::State {
  pthread_t id;
};

namespace {

extern "C" void* RunThread(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

int Thread::Start(std::function<void()> fn, const Options& options) {
  if (joinable()) return EBUSY;
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return rc;
  if (options.stack_size != 0) {
    // Below the system's least the request would fail; round up to it.
    std::size_t size = options.stack_size;
    if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
    if (int rc = pthread_attr_setstacksize(&attr, size); rc != 0) {
      pthread_attr_destroy(&attr);
      return rc;
    }
  }
  // The new thread inherits the mask in force when it is created.
  sigset_t all, old;
  if (options.block_signals) {
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
  }
  auto* arg = new std::function<void()>(std::move(fn));
  pthread_t id;
  const int rc = pthread_create(&id, &attr, &RunThread, arg);
  if (options.block_signals) pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return rc;
  }
  state_ = new State{id};
  return 0;
}

void Thread::Join() {
  if (!state_) return;
  pthread_join(state_->id, nullptr);
  delete state_;
  state_ = nullptr;
}

void Thread::Detach() {
  if (!state_) return;
  pthread_detach(state_->id);
  delete state_;
  state_ = nullptr;
}

}  // namespace port
