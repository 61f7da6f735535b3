#include "cli/streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testkit/temp_files.h"

namespace pemblet::cli {
namespace {

// An output on a real file, and what the file holds.
class FileOutput {
 public:
  FileOutput() : path_(dir_.path() + "/out") {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd_, 0);
  }
  ~FileOutput() { ::close(fd_); }
  int fd() const { return fd_; }
  std::string Held() const { return testkit::ReadFile(path_).value_or("<unreadable>"); }

 private:
  testkit::TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

TEST(Output, UnbufferedWritesWholeLines) {
  FileOutput file;
  {
    Output out(file.fd(), "file", /*unbuffered=*/true);
    out << "读取" << 42;
    EXPECT_EQ(file.Held(), "");  // an unfinished line is held back
    out << " 完成\nnext";
    EXPECT_EQ(file.Held(), "读取42 完成\n");
    out << " line\n";
    EXPECT_EQ(file.Held(), "读取42 完成\nnext line\n");
    out << "tail";
  }
  // What remains goes out when the output ends.
  EXPECT_EQ(file.Held(), "读取42 完成\nnext line\ntail");
}

TEST(Output, BufferedHoldsUntilFlushOrFull) {
  FileOutput file;
  Output out(file.fd(), "file");
  out << "a\n";
  EXPECT_EQ(file.Held(), "");
  ASSERT_TRUE(out.Flush());
  EXPECT_EQ(file.Held(), "a\n");
  // A full buffer goes out up to its last line break.
  const std::string line = std::string(1000, 'x') + "\n";
  for (int i = 0; i < 20; ++i) out << line;
  out << "partial";
  const std::string held = file.Held();
  ASSERT_GT(held.size(), 2u);
  EXPECT_EQ(held.back(), '\n');
  ASSERT_TRUE(out.Flush());
  EXPECT_EQ(file.Held().size(), 2 + 20 * 1001 + 7);
}

// Threads that share an output never split one another's lines, buffered
// or not.
TEST(Output, ThreadsNeverInterleaveWithinALine) {
  for (bool unbuffered : {true, false}) {
    FileOutput file;
    {
      Output out(file.fd(), "file", unbuffered);
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&out, t] {
          const std::string line = std::string(300, static_cast<char>('a' + t)) + "\n";
          for (int i = 0; i < 500; ++i) out << line;
        });
      }
      for (std::thread& th : threads) th.join();
    }
    std::map<char, int> lines;
    const std::string held = file.Held();
    size_t start = 0;
    for (size_t end; (end = held.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = held.substr(start, end - start);
      ASSERT_EQ(line, std::string(300, line[0])) << "unbuffered=" << unbuffered;
      ++lines[line[0]];
    }
    EXPECT_EQ(start, held.size());
    EXPECT_EQ(lines, (std::map<char, int>{{'a', 500}, {'b', 500}, {'c', 500}, {'d', 500}}));
  }
}

TEST(Output, AFailedWriteIsKeptAndLaterOutputDropped) {
  const int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  Output out(fd, "/dev/full", /*unbuffered=*/true);
  out << "one\n";
  EXPECT_FALSE(out.Flush());
  EXPECT_EQ(out.error().Text(), "write /dev/full: No space left on device");
  out << "two\n";
  EXPECT_EQ(out.error().Text(), "write /dev/full: No space left on device");
  ::close(fd);
}

// Tied to a context, an output to a pipe that nobody reads gives up when
// the context ends: a long text goes out in pieces while there is room and
// the rest is dropped; the reader then finds whole pieces only, in order.
// A pipe that is read takes everything.
TEST(Output, TiedToAContextGivesUpAtItsEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // blocking, as standard output usually is
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) text += "line " + std::to_string(i) + "\n";
  {
    Output out(fds[1], "/dev/stdout");
    out.StopWaitingWhen(ctx);
    std::thread writer([&] {
      out << text;
      EXPECT_FALSE(out.Flush());
    });
    // The pipe fills; the writer waits for room until the cancel.
    cancel();
    writer.join();
    EXPECT_EQ(out.error().Text(), "write /dev/stdout: context canceled");
  }
  ::close(fds[1]);
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  EXPECT_LT(got.size(), text.size());
  EXPECT_EQ(text.substr(0, got.size()), got);

  ASSERT_EQ(::pipe(fds), 0);
  auto [live, stop] = base::WithCancel(base::Context::Background());
  std::thread reader([&, read_fd = fds[0]] {
    got.clear();
    for (ssize_t n; (n = ::read(read_fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  });
  {
    Output out(fds[1], "/dev/stdout");
    out.StopWaitingWhen(live);
    out << text;
    EXPECT_TRUE(out.Flush());
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, text);
}

}  // namespace
}  // namespace pemblet::cli
