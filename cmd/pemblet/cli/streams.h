// The standard streams as C++ streams over file descriptors, unbuffered on
// input (so that a bounded read never takes more than it asks for) and
// remembering the operating system's error of a failed read or write.
#pragma once

#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

#include "base/error.h"

namespace pemblet::cli {

class FdBuf : public std::streambuf {
 public:
  // name is used in error texts, e.g. "/dev/stdout".
  FdBuf(int fd, std::string name);
  ~FdBuf() override;
  FdBuf(const FdBuf&) = delete;
  FdBuf& operator=(const FdBuf&) = delete;
  // The error of the last failed read or write, or null.
  const base::Error& error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type underflow() override;
  std::streamsize xsgetn(char* s, std::streamsize n) override;

 private:
  bool Flush();
  bool WriteAll(const char* s, size_t n);
  int fd_;
  std::string name_;
  base::Error error_;
  char out_[4096];
  char in_ = 0;
};

// The error behind a failed stream: the FdBuf's error when the stream uses
// one, else a generic text naming the operation.
base::Error StreamError(const std::ios& stream, const char* op);

// Reads at most `limit` bytes from `in`, stopping at its end; what lies
// beyond the limit is left unread.
base::Result<std::string> ReadAtMost(std::istream& in, size_t limit);

}  // namespace pemblet::cli
