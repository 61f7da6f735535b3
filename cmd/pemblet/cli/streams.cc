#include "cli/streams.h"

#include <unistd.h>

#include <cerrno>

namespace pemblet::cli {

FdBuf::FdBuf(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  setp(out_, out_ + sizeof out_);
}

FdBuf::~FdBuf() { Flush(); }

bool FdBuf::WriteAll(const char* s, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd_, s, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      error_ = base::Error::Os("write " + name_, errno);
      return false;
    }
    s += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool FdBuf::Flush() {
  const size_t n = static_cast<size_t>(pptr() - pbase());
  setp(out_, out_ + sizeof out_);
  return n == 0 || WriteAll(out_, n);
}

FdBuf::int_type FdBuf::overflow(int_type ch) {
  if (!Flush()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int FdBuf::sync() { return Flush() ? 0 : -1; }

std::streamsize FdBuf::xsputn(const char* s, std::streamsize n) {
  const auto count = static_cast<size_t>(n);
  if (count <= static_cast<size_t>(epptr() - pptr())) {
    traits_type::copy(pptr(), s, count);
    pbump(static_cast<int>(count));
    return n;
  }
  if (!Flush() || !WriteAll(s, count)) return 0;
  return n;
}

FdBuf::int_type FdBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  for (;;) {
    const ssize_t r = ::read(fd_, &in_, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) error_ = base::Error::Os("read " + name_, errno);
    if (r <= 0) return traits_type::eof();
    setg(&in_, &in_, &in_ + 1);
    return traits_type::to_int_type(in_);
  }
}

std::streamsize FdBuf::xsgetn(char* s, std::streamsize n) {
  std::streamsize got = 0;
  if (gptr() < egptr() && n > 0) {  // a byte left by underflow
    *s = *gptr();
    gbump(1);
    ++got;
  }
  while (got < n) {
    const ssize_t r = ::read(fd_, s + got, static_cast<size_t>(n - got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error_ = base::Error::Os("read " + name_, errno);
      break;
    }
    if (r == 0) break;
    got += r;
  }
  return got;
}

base::Error StreamError(const std::ios& stream, const char* op) {
  if (const auto* fb = dynamic_cast<const FdBuf*>(stream.rdbuf()); fb && fb->error()) {
    return fb->error();
  }
  return base::Error::New(std::string(op) + " failed");
}

base::Result<std::string> ReadAtMost(std::istream& in, size_t limit) {
  std::string data(limit, '\0');
  in.read(data.data(), static_cast<std::streamsize>(limit));
  data.resize(static_cast<size_t>(in.gcount()));
  if (in.bad()) return StreamError(in, "read");
  if (const auto* fb = dynamic_cast<const FdBuf*>(in.rdbuf()); fb && fb->error()) {
    return fb->error();
  }
  return data;
}

}  // namespace pemblet::cli
