#include "cli/streams.h"

#include <algorithm>
#include <cerrno>

#include "port/port.h"

namespace pemblet::cli {

namespace {
constexpr size_t kBufferSize = 8192;
}

void Output::StopWaitingWhen(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return;
  stop_ = ctx;
  wakeup_ = std::make_unique<base::ContextWakeup>(ctx);
}

bool Output::WaitWritable() {
  if (!stop_) {
    // A non-blocking descriptor without room: wait as a blocking one would.
    port::Waited waited;
    if (int code = port::WaitReady(fd_, port::Ready::kWrite, -1, -1, &waited)) {
      error_ = base::Error::Os("poll " + name_, code);
      return false;
    }
    return true;
  }
  if (base::Error ended = stop_->Err()) {
    // After the end, only what goes out at once.
    port::Waited waited = port::Waited::kTimedOut;
    if (port::WaitReady(fd_, port::Ready::kWrite, -1, 0, &waited) == 0 &&
        waited == port::Waited::kReady) {
      return true;
    }
    error_ = base::Error::Wrap("write " + name_ + ": %w", ended);
    return false;
  }
  base::Result<bool> ready = base::WaitReady(fd_, port::Ready::kWrite, *stop_, *wakeup_);
  if (ready.ok()) return true;
  if (base::IsContextError(ready.error())) return WaitWritable();
  error_ = base::Error::Wrap("write " + name_ + ": %w", ready.error());
  return false;
}

bool Output::WriteFd(std::string_view s) {
  while (!s.empty()) {
    std::string_view piece = s;
    if (stop_) {
      // Room first, then no more than a pipe with room takes at once: the
      // write itself never blocks, so the wait alone decides.
      if (!WaitWritable()) return false;
      piece = s.substr(0, std::min(s.size(), port::PipeAtomicWrite()));
    }
    size_t n = 0;
    const int code = port::WriteSome(fd_, piece, &n);
    if (code == EAGAIN || code == EWOULDBLOCK) {
      if (!stop_ && !WaitWritable()) return false;
      continue;
    }
    if (code != 0) {
      error_ = base::Error::Os("write " + name_, code);
      return false;
    }
    s.remove_prefix(n);
  }
  return true;
}

Output& Output::Write(std::string_view s) {
  std::lock_guard lock(mu_);
  AppendLocked(s);
  return *this;
}

// Adds s to what is held and writes out the whole lines that are due:
// all of them when unbuffered, and when buffered those before the last line
// break once the buffer is full. Text without a line break that outgrows the
// buffer goes out as it is; nothing can keep such a line whole.
void Output::AppendLocked(std::string_view s) {
  if (error_) return;
  buf_.append(s);
  if (fd_ < 0) return;
  if (!unbuffered_ && buf_.size() <= kBufferSize) return;
  const size_t last_break = buf_.rfind('\n');
  if (last_break == std::string::npos) {
    if (buf_.size() > kBufferSize) FlushLocked();
    return;
  }
  WriteFd(std::string_view(buf_).substr(0, last_break + 1));
  buf_.erase(0, last_break + 1);
  if (buf_.size() > kBufferSize) FlushLocked();
}

void Output::FlushLocked() {
  if (fd_ >= 0 && !buf_.empty() && !error_) WriteFd(buf_);
  if (fd_ >= 0) buf_.clear();
}

bool Output::Flush() {
  std::lock_guard lock(mu_);
  FlushLocked();
  return !error_;
}

base::Error Input::WaitReadable() const {
  port::Waited waited;
  if (int code = port::WaitReady(fd_, port::Ready::kRead, -1, -1, &waited)) {
    return base::Error::Os("poll " + name_, code);
  }
  return base::Error();
}

base::Result<std::string> Input::ReadAtMost(size_t limit) {
  if (fd_ < 0) {
    std::string out = data_.substr(pos_, limit);
    pos_ += out.size();
    return out;
  }
  std::string out(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    size_t r = 0;
    const int code = port::ReadSome(fd_, out.data() + got, limit - got, &r);
    if (code == EAGAIN || code == EWOULDBLOCK) {
      // A non-blocking descriptor (a pipe another program set up that
      // way) with nothing in it yet: wait for the writer.
      if (base::Error err = WaitReadable()) return err;
      continue;
    }
    if (code != 0) return base::Error::Os("read " + name_, code);
    if (r == 0) break;
    got += r;
  }
  out.resize(got);
  return out;
}

}  // namespace pemblet::cli
