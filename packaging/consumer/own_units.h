// The program's own base:: and port::, with the names (and signatures) of
// units inside quilla: a library that let its internal symbols out would
// clash with them at link time, or have them called in its place.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace base {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  std::string Text() const;

 private:
  std::string text_;
};

}  // namespace base

namespace port {

std::string ErrnoText(int code);
int SecureRandom(void* buf, std::size_t n);

}  // namespace port

extern "C" void* RunThread(void* arg);

// Calls each of the above, and makes and copies a few standard containers of
// base::Error; empty when every one answered as the program's own.
std::string CheckOwnUnits();
