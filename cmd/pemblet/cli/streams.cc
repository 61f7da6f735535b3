#include "cli/streams.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace pemblet::cli {

namespace {
constexpr size_t kBufferSize = 8192;
}

bool Output::WriteFd(std::string_view s) {
  while (!s.empty()) {
    const ssize_t w = ::write(fd_, s.data(), s.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      error_ = base::Error::Os("write " + name_, errno);
      return false;
    }
    s.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

Output& Output::Write(std::string_view s) {
  std::lock_guard lock(mu_);
  AppendLocked(s, {});
  return *this;
}

Output& Output::WriteLine(std::string_view s) {
  std::lock_guard lock(mu_);
  AppendLocked(s, "\n");
  return *this;
}

// Adds a then b to what is held and writes out the whole lines that are due:
// all of them when unbuffered, and when buffered those before the last line
// break once the buffer is full. Text without a line break that outgrows the
// buffer goes out as it is; nothing can keep such a line whole.
void Output::AppendLocked(std::string_view a, std::string_view b) {
  if (error_) return;
  buf_.append(a);
  buf_.append(b);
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
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    if (::poll(&p, 1, -1) >= 0) return base::Error();
    if (errno != EINTR) return base::Error::Os("poll " + name_, errno);
  }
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
    const ssize_t r = ::read(fd_, out.data() + got, limit - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking descriptor (a pipe another program set up that
      // way) with nothing in it yet: wait for the writer.
      if (base::Error err = WaitReadable()) return err;
      continue;
    }
    if (r < 0) return base::Error::Os("read " + name_, errno);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

}  // namespace pemblet::cli
