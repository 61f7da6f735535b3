// The program's arguments and standard streams on Windows: arguments from
// the wide command line, streams in binary mode, and text for a console
// written through its UTF-16 interface, so that what a pipe or a file gets
// is the same bytes as on other systems and what a console shows does not
// depend on its code page.
#include "port/port.h"

#include "port/windows/internal.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>

namespace port {

using internal::ErrnoFromWindows;
using internal::LastErrno;

namespace internal {

// The C runtime's rules, those a program's own wmain would see (not
// CommandLineToArgvW's, and without loading shell32, whose user32 would cost
// the console's log-off and shut-down events): the program's name ends at
// its closing quote or the first blank; an argument ends at a blank outside
// quotes; 2n backslashes before a quote are n and the quote opens or closes
// quoting, 2n+1 are n and a literal quote; "" within quotes is a literal
// quote; other backslashes are themselves.
std::vector<std::string> ArgumentsOfCommandLine(const wchar_t* line) {
  std::vector<std::string> out;
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  const wchar_t* p = line;
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && !blank(*p)) ++p;
  }
  for (;;) {
    while (blank(*p)) ++p;
    if (*p == L'\0') return out;
    std::wstring arg;
    bool quoted = false;
    while (*p != L'\0' && (quoted || !blank(*p))) {
      if (*p == L'\\') {
        std::size_t n = 0;
        while (*p == L'\\') {
          ++n;
          ++p;
        }
        if (*p == L'"') {
          arg.append(n / 2, L'\\');
          if (n % 2 == 1) {
            arg.push_back(L'"');
            ++p;
          }
        } else {
          arg.append(n, L'\\');
        }
        continue;
      }
      if (*p == L'"') {
        if (quoted && p[1] == L'"') {
          arg.push_back(L'"');
          p += 2;
          continue;
        }
        quoted = !quoted;
        ++p;
        continue;
      }
      arg.push_back(*p++);
    }
    out.push_back(Narrow(arg.data(), arg.size()));
  }
}

std::size_t WholeUtf8Prefix(std::string_view s) {
  // The last lead byte among the last four, and whether its sequence ends
  // within s.
  const std::size_t stop = s.size() > 4 ? s.size() - 4 : 0;
  for (std::size_t i = s.size(); i > stop; --i) {
    const auto c = static_cast<unsigned char>(s[i - 1]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    std::size_t len = 1;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
    }
    return s.size() - (i - 1) < len ? i - 1 : s.size();
  }
  return s.size();
}

}  // namespace internal

namespace {

// The system's handle of a C runtime descriptor; INVALID_HANDLE_VALUE for
// none.
HANDLE HandleOf(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  const intptr_t h = _get_osfhandle(fd);
  if (h == -1 || h == -2) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(h);
}

// Writes all of `text` to console `h`. Returns 0; ENOTTY when the console
// took none of it (a handle that passes for a console and is none, as
// wine's with the output on a pipe: the caller writes the bytes instead);
// or the errno value of a later failure.
int WriteConsoleText(HANDLE h, const std::wstring& text) {
  // Older consoles refuse a single write much beyond 64 KiB.
  constexpr std::size_t kChunk = 8192;
  std::size_t done = 0;
  while (done < text.size()) {
    std::size_t n = std::min(kChunk, text.size() - done);
    // A surrogate pair stays in one write.
    if (done + n < text.size() && text[done + n - 1] >= 0xD800 && text[done + n - 1] <= 0xDBFF) {
      --n;
    }
    DWORD wrote = 0;
    if (!WriteConsoleW(h, text.data() + done, static_cast<DWORD>(n), &wrote, nullptr) ||
        wrote == 0) {
      return done == 0 ? ENOTTY : LastErrno();
    }
    done += wrote;
  }
  return 0;
}

}  // namespace

int WriteSome(int fd, std::string_view data, std::size_t* written) {
  const HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return EBADF;
  DWORD mode = 0;
  if (!data.empty() && GetConsoleMode(h, &mode)) {
    std::size_t whole = internal::WholeUtf8Prefix(data);
    if (whole == 0) whole = data.size();
    // Without MB_ERR_INVALID_CHARS each byte that is no UTF-8 becomes
    // U+FFFD.
    const int n = MultiByteToWideChar(CP_UTF8, 0, data.data(), static_cast<int>(whole), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
      MultiByteToWideChar(CP_UTF8, 0, data.data(), static_cast<int>(whole), text.data(), n);
    }
    const int code = WriteConsoleText(h, text);
    if (code == 0) {
      *written = whole;
      return 0;
    }
    if (code != ENOTTY) return code;
  }
  const DWORD chunk = data.size() > 0x40000000 ? 0x40000000u : static_cast<DWORD>(data.size());
  DWORD n = 0;
  if (!WriteFile(h, data.data(), chunk, &n, nullptr)) return LastErrno();
  *written = n;
  return 0;
}

int ReadSome(int fd, void* buf, std::size_t size, std::size_t* got) {
  const HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return EBADF;
  const DWORD chunk = size > 0x40000000 ? 0x40000000u : static_cast<DWORD>(size);
  DWORD n = 0;
  if (!ReadFile(h, buf, chunk, &n, nullptr)) {
    const DWORD code = GetLastError();
    // The writers of a pipe are gone: its end.
    if (code != ERROR_BROKEN_PIPE) return ErrnoFromWindows(code);
    n = 0;
  }
  *got = n;
  return 0;
}

// argv holds the arguments in the ANSI code page, which loses what it
// cannot show.
std::vector<std::string> ProgramArguments(int, char**) {
  return internal::ArgumentsOfCommandLine(GetCommandLineW());
}

void UseBinaryStandardStreams() {
  const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd < 3; ++fd) {
    // A program started without one of them has no descriptor to change.
    const HANDLE h = GetStdHandle(kinds[fd]);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
    _setmode(fd, _O_BINARY);
  }
}

}  // namespace port
