// The watch's own requests to one file system (its state directory's, or
// its metrics file's), made so that a file system that never answers (a
// hung network or FUSE mount) holds up nothing but a thread left behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/blocking_call.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"

namespace pemblet::persist {

// Each request runs on a thread of its own. The caller waits for it until
// `limit` has passed or, once `stop` has ended, until `grace` after that
// end, whichever is first; then the request is abandoned and runs on by
// itself, and the caller gets "<op>: context deadline exceeded" (or
// "context canceled"). While an abandoned request is still running, every
// new one is refused at once ("<op>: an earlier request to the file system
// has not ended") instead of queueing behind it, so a hung file system
// costs one thread. Used from one thread at a time; it may be destroyed
// while requests it abandoned still run.
class fileCalls {
 public:
  fileCalls(base::Context stop, base::Duration limit, base::Duration grace);

  template <class T>
  base::Result<T> run(std::string_view op, std::function<base::Result<T>()> call) {
    base::Result<base::BlockingCallRunner::Erased> got =
        runErased(op, [call = std::move(call)]() -> base::BlockingCallRunner::Erased {
          return std::make_shared<const base::Result<T>>(call());
        });
    if (!got.ok()) return got.error();
    return *std::static_pointer_cast<const base::Result<T>>(*got);
  }

 private:
  base::Result<base::BlockingCallRunner::Erased> runErased(
      std::string_view op, const std::function<base::BlockingCallRunner::Erased()>& call);
  // When the stop came, on the steady clock's count; 0 while it has not.
  base::TimePoint stoppedAt();

  const base::Context stop_;
  const base::Duration limit_;
  const base::Duration grace_;
  std::shared_ptr<std::atomic<int64_t>> stopped_at_;
  // Requests whose threads still run.
  std::shared_ptr<std::atomic<int>> running_;
  base::CancelRegistration on_stop_;
  uint64_t next_key_ = 0;
  base::BlockingCallRunner runner_;
};

}  // namespace pemblet::persist
