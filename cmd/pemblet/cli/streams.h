// The standard streams of a command run.
//
// Output and Input are deliberately small instead of iostreams: the program
// writes text and reads bytes, and the iostream machinery (locales, facets)
// would cost start-up time and memory on every run for nothing.
#pragma once

#include <charconv>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/context.h"
#include "base/error.h"
#include "net/wakeup.h"

namespace pemblet::cli {

// Text output to a file descriptor or, for tests, to memory. After a failed
// write further output is dropped and error() tells what went wrong.
//
// Safe to use from several threads at once, and line-whole: text reaches
// the descriptor in whole lines, one write(2) per batch, so lines written by
// different threads never interleave within a line. A line made of several
// calls (`err << "a" << x << "\n"`) stays whole when one thread writes it;
// threads that share an output and compose lines at the same time should
// write each line, its line break included, with one call. Buffered output holds text until
// Flush() or until the buffer fills; unbuffered output (for diagnostics)
// goes out at the end of every line. What remains of an unfinished line goes
// out at Flush() and at destruction.
//
// Tied to a context (StopWaitingWhen), a write to a descriptor that has no
// room (a pipe nobody reads) waits only until the context ends; from then
// on what cannot be written at once is dropped and error() says so.
class Output {
 public:
  // Memory: everything written is kept and str() returns it.
  Output() = default;
  // A file descriptor; `name` names it in error texts ("/dev/stdout").
  Output(int fd, std::string name, bool unbuffered = false)
      : fd_(fd), name_(std::move(name)), unbuffered_(unbuffered) {}
  ~Output() { Flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  Output& Write(std::string_view s);
  Output& operator<<(std::string_view s) { return Write(s); }
  Output& operator<<(const char* s) { return Write(s); }
  Output& operator<<(const std::string& s) { return Write(s); }
  Output& operator<<(char c) { return Write(std::string_view(&c, 1)); }
  template <class Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, char> &&
                                            !std::is_same_v<Int, bool>,
                                        int> = 0>
  Output& operator<<(Int v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return Write(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
  }

  // Ties the writes to `ctx` from now on (see above); the tie lasts as long
  // as the output. Call before other threads write. Nothing changes for a
  // memory output.
  void StopWaitingWhen(const base::Context& ctx);

  // Writes out what is held; false if this or an earlier write failed.
  bool Flush();
  // The first write failure, if any. Read it after the writing threads are
  // done (or from the one thread that writes).
  const base::Error& error() const { return error_; }
  // What a memory output holds, and a way to empty it.
  const std::string& str() const { return buf_; }
  void Clear() { buf_.clear(); }

 private:
  void AppendLocked(std::string_view s);
  void FlushLocked();
  bool WriteFd(std::string_view s);
  // Waits until fd_ has room, or until the tied context ends; false when
  // the write is given up (error_ then says why).
  bool WaitWritable();
  int fd_ = -1;
  std::string name_;
  bool unbuffered_ = false;
  std::mutex mu_;
  std::string buf_;  // memory output, or text not yet written to fd_
  base::Error error_;
  std::optional<base::Context> stop_;
  std::unique_ptr<base::ContextWakeup> wakeup_;
};

// Byte input from a file descriptor or, for tests, from memory.
class Input {
 public:
  explicit Input(std::string data) : data_(std::move(data)) {}
  Input(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  // Reads at most `limit` bytes, stopping at the end of the input; what lies
  // beyond the limit is left unread. A descriptor in non-blocking mode is
  // waited for like a blocking one. A read failure is an OsError.
  base::Result<std::string> ReadAtMost(size_t limit);

 private:
  // Blocks until the descriptor has data, an end or an error to report.
  base::Error WaitReadable() const;

  int fd_ = -1;
  std::string name_;
  std::string data_;
  size_t pos_ = 0;
};

}  // namespace pemblet::cli
