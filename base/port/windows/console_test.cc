#include "port/port.h"

#include "port/windows/internal.h"

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace port {
namespace {

using internal::ArgumentsOfCommandLine;
using internal::WholeUtf8Prefix;
using Args = std::vector<std::string>;

// Command lines as a parent writes them, split as the C runtime splits
// them, and wide text made UTF-8.
TEST(Console, ArgumentsOfCommandLine) {
  const struct Case {
    const wchar_t* line;
    Args args;
  } cases[] = {
      {L"", {}},
      {L"prog", {}},
      {L"prog a  b\tc", {"a", "b", "c"}},
      {L"\"C:\\Program Files\\p.exe\" x", {"x"}},
      {L"C:\\p\\q.exe \"a b\" c", {"a b", "c"}},
      {L"p \"\"", {""}},
      {L"p a\\\\b \\x", {"a\\\\b", "\\x"}},
      {L"p a\\\"b", {"a\"b"}},
      {L"p a\\\\\"b c\"", {"a\\b c"}},
      {L"p a\\\\\\\"b", {"a\\\"b"}},
      {L"p \"a\"\"b\" c", {"a\"b", "c"}},
      {L"p \"trailing\\\\\"", {"trailing\\"}},
      {L"p --name=h\u00e9 \u4f60\u597d \U0001F600",
       {"--name=h\xc3\xa9", "\xe4\xbd\xa0\xe5\xa5\xbd", "\xf0\x9f\x98\x80"}},
      // Unpaired surrogates, which UTF-8 cannot hold.
      {L"p a\xD800z \xDC00 \xDE00\xD83D",
       {"a\xef\xbf\xbdz", "\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArgumentsOfCommandLine(c.line), c.args)
        << testing::PrintToString(std::wstring(c.line));
  }
}

// The test program's own command line, as ctest gave it.
TEST(Console, ProgramArgumentsOfThisProgram) {
  const Args args = ProgramArguments(0, nullptr);
  bool filter = false;
  for (const std::string& a : args) filter = filter || a.rfind("--gtest_", 0) == 0;
  EXPECT_TRUE(filter) << testing::PrintToString(args);
}

TEST(Console, WholeUtf8Prefix) {
  const struct Case {
    std::string_view text;
    std::size_t whole;
  } cases[] = {
      {"", 0},
      {"abc\n", 4},
      {"a\xc3\xa9", 3},
      {"a\xc3", 1},
      {"a\xe4\xbd", 1},
      {"\xe4\xbd\xa0", 3},
      {"\xe4", 0},
      {"ab\xf0\x9f\x98", 2},
      {"ab\xf0\x9f\x98\x80", 6},
      // Bytes that begin no sequence go as they are (and show as U+FFFD).
      {"a\x80", 2},
      {"a\xff", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WholeUtf8Prefix(c.text), c.whole) << testing::PrintToString(std::string(c.text));
  }
}

// A pipe's two ends as C runtime descriptors, closed at the end.
struct Pipe {
  Pipe() {
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, nullptr, 1 << 16)) return;
    read_fd = _open_osfhandle(reinterpret_cast<intptr_t>(r), _O_RDONLY | _O_BINARY);
    write_fd = _open_osfhandle(reinterpret_cast<intptr_t>(w), _O_WRONLY | _O_BINARY);
  }
  ~Pipe() {
    CloseWriter();
    if (read_fd >= 0) _close(read_fd);
  }
  void CloseWriter() {
    if (write_fd >= 0) _close(write_fd);
    write_fd = -1;
  }
  int read_fd = -1;
  int write_fd = -1;
};

// What a pipe carries: the bytes written, line ends, Ctrl+Z and bytes
// that are no UTF-8 included, and then its end once the writer is gone.
TEST(Console, PipeCarriesBytesUnchanged) {
  Pipe pipe;
  ASSERT_GE(pipe.read_fd, 0);
  ASSERT_GE(pipe.write_fd, 0);
  const std::string data = std::string("a\nb\r\n\x1a z\xff\xe4\xbd", 12) + "\xa0\n";
  std::size_t written = 0;
  ASSERT_EQ(WriteSome(pipe.write_fd, data, &written), 0);
  EXPECT_EQ(written, data.size());
  pipe.CloseWriter();
  std::string got;
  for (;;) {
    char buf[5];
    std::size_t n = 0;
    ASSERT_EQ(ReadSome(pipe.read_fd, buf, sizeof buf, &n), 0);
    if (n == 0) break;
    got.append(buf, n);
  }
  EXPECT_EQ(got, data);
}

TEST(Console, FileGetsBytesUnchanged) {
  wchar_t dir[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  ASSERT_NE(GetTempPathW(MAX_PATH + 1, dir), 0u);
  ASSERT_NE(GetTempFileNameW(dir, L"pbl", 0, path), 0u);
  const int fd = _wopen(path, _O_WRONLY | _O_TRUNC | _O_BINARY);
  ASSERT_GE(fd, 0);
  const std::string data = "\xe4\xbd\xa0\xe5\xa5\xbd\nline\r\n";
  std::size_t written = 0;
  EXPECT_EQ(WriteSome(fd, data, &written), 0);
  EXPECT_EQ(written, data.size());
  _close(fd);
  internal::Handle file(CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(file.get(), nullptr);
  char buf[64];
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(file.get(), buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), data);
  file.Reset();
  DeleteFileW(path);
}

TEST(Console, BadDescriptor) {
  std::size_t n = 0;
  char buf[1];
  EXPECT_EQ(WriteSome(-1, "x", &n), EBADF);
  EXPECT_EQ(ReadSome(-1, buf, 1, &n), EBADF);
}

// The standard streams' descriptors are in binary mode afterwards: the
// previous mode that _setmode reports.
TEST(Console, BinaryStandardStreams) {
  UseBinaryStandardStreams();
  const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd < 3; ++fd) {
    const HANDLE h = GetStdHandle(kinds[fd]);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
    EXPECT_EQ(_setmode(fd, _O_BINARY), _O_BINARY) << fd;
  }
}

}  // namespace
}  // namespace port
