/*
 * Gives the program its own base::Error::Text, port::ErrnoText, port::SecureRandom and RunThread,
 * each returning an answer only these definitions produce. CheckOwnUnits calls every one and
 * returns the first mismatch, so a library symbol bound in place of one of them is reported.
 */
#include "own_units.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace base {

std::string Error::Text() const { return "own: " + text_; }

}  // namespace base

namespace port {

std::string ErrnoText(int code) { return "own errno " + std::to_string(code); }

int SecureRandom(void* buf, std::size_t n) {
  // One fixed byte in every position, which CheckOwnUnits looks for in the last byte.
  std::memset(buf, 0x5a, n);
  return 0;
}

}  // namespace port

extern "C" void* RunThread(void* arg) { return arg; }

std::string CheckOwnUnits() {
  std::vector<base::Error> errors;
  for (int i = 0; i < 20; ++i) errors.emplace_back(std::to_string(i));
  auto shared = std::make_shared<const base::Error>(errors.back());
  if (shared->Text() != "own: 19") return "base::Error::Text is not the program's own";
  if (port::ErrnoText(2) != "own errno 2") return "port::ErrnoText is not the program's own";
  unsigned char bytes[4] = {};
  if (port::SecureRandom(bytes, sizeof bytes) != 0 || bytes[3] != 0x5a) {
    return "port::SecureRandom is not the program's own";
  }
  int token = 0;
  if (RunThread(&token) != &token) return "RunThread is not the program's own";
  return "";
}
