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
  if (error_) return *this;
  if (fd_ < 0) {
    buf_.append(s);
    return *this;
  }
  if (unbuffered_) {
    WriteFd(s);
    return *this;
  }
  if (buf_.size() + s.size() > kBufferSize) {
    if (!Flush()) return *this;
    if (s.size() > kBufferSize) {
      WriteFd(s);
      return *this;
    }
  }
  buf_.append(s);
  return *this;
}

bool Output::Flush() {
  if (fd_ >= 0 && !buf_.empty() && !error_) {
    WriteFd(buf_);
    buf_.clear();
  }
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
