// Threads on Windows, with a chosen stack.
#include "port/port.h"

#include "port/windows/internal.h"

#include <process.h>

#include <cerrno>
#include <memory>

namespace port {

struct Thread::State {
  HANDLE handle;
};

namespace {

// Owns the heap copy of the function that Start made and deletes it once the function returns. The
// thread's exit code is always 0.
unsigned __stdcall RunThread(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return 0;
}

}  // namespace

int Thread::Start(std::function<void()> fn, const Options& options) {
  if (joinable()) return EBUSY;
  // _beginthreadex takes the stack size as unsigned. A nonzero size is passed as a reservation,
  // and zero keeps the default stack.
  if (options.stack_size > 0xffffffffu) return EINVAL;
  // Windows delivers no asynchronous signals to threads: block_signals has
  // nothing to do.
  auto* arg = new std::function<void()>(std::move(fn));
  const uintptr_t h =
      _beginthreadex(nullptr, static_cast<unsigned>(options.stack_size), &RunThread, arg,
                     options.stack_size != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  // The thread never received arg, so it is freed here. An errno of 0 is reported as EAGAIN.
  if (h == 0) {
    const int code = errno;
    delete arg;
    return code != 0 ? code : EAGAIN;
  }
  state_ = new State{reinterpret_cast<HANDLE>(h)};
  return 0;
}

void Thread::Join() {
  if (!state_) return;
  WaitForSingleObject(state_->handle, INFINITE);
  CloseHandle(state_->handle);
  delete state_;
  state_ = nullptr;
}

// Closes the handle without waiting, and the thread keeps running. Like Join, it does nothing when
// no thread was started.
void Thread::Detach() {
  if (!state_) return;
  CloseHandle(state_->handle);
  delete state_;
  state_ = nullptr;
}

}  // namespace port
