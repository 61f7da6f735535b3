// What the Windows units of the platform unit share. Texts cross the
// system's interface as UTF-16 and are UTF-8 everywhere else; the system's
// error codes are turned into the nearest errno values. Include it after
// port/port.h: the system's headers define macros named as port's
// functions (ReplaceFile), undone here so that port's definitions keep
// their names. Plain functions, safe from any thread; a Handle is owned by
// one thread at a time.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

// windows.h makes ReplaceFile a macro for ReplaceFileA or ReplaceFileW,
// which would rename port::ReplaceFile where it is defined.
#undef ReplaceFile

#include <string>
#include <string_view>
#include <vector>

namespace port::internal {

// The nearest errno value for one of the system's error codes.
int ErrnoFromWindows(DWORD code);

// The nearest errno value for the calling thread's last error.
int LastErrno();

// UTF-8 to UTF-16; false when `in` is not valid UTF-8.
bool Widen(const std::string& in, std::wstring* out);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(const wchar_t* in, size_t size);

// The arguments after the program's name in a command line, as UTF-8
// (console.cc).
std::vector<std::string> ArgumentsOfCommandLine(const wchar_t* line);

// The length of `s` without a UTF-8 sequence cut off at its end: s.size()
// when none is (console.cc).
std::size_t WholeUtf8Prefix(std::string_view s);

// The stop request (kInterruptSignal, kTerminateSignal) that a console
// control event makes, 0 for an event that makes none (signals.cc).
int StopRequestOfConsoleEvent(DWORD event);

// Closes a handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* put() {
    Reset();
    return &h_;
  }
  void Reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

}  // namespace port::internal
