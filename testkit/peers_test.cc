#include "testkit/peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace testkit {
namespace {

int ConnectLoopback(int port, bool nonblocking) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(LoopbackTest, RefusedPortRefusesAndStaysTaken) {
  RefusedPort refused;
  ASSERT_GT(refused.Port(), 0);
  EXPECT_EQ(refused.Address(), "127.0.0.1:" + std::to_string(refused.Port()));
  EXPECT_EQ(refused.URL(), "http://" + refused.Address());
  for (int i = 0; i < 2; ++i) {  // a refused connect leaves it refusing
    EXPECT_EQ(ConnectLoopback(refused.Port(), false), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
  }
  // Nobody else can bind the port meanwhile, not even with SO_REUSEADDR.
  int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  int one = 1;
  ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(refused.Port()));
  EXPECT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  ::close(other);
}

TEST(LoopbackTest, LoopbackListenerCompletesConnectsWithoutAccepting) {
  LoopbackListener listener;
  ASSERT_GT(listener.Port(), 0);
  EXPECT_EQ(listener.Address(), "127.0.0.1:" + std::to_string(listener.Port()));
  int fd = ConnectLoopback(listener.Port(), false);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  // The owner may accept what is queued.
  int accepted = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_GE(accepted, 0);
  ::close(accepted);
  ::close(fd);
}

TEST(LoopbackTest, BlackholeListenerLeavesConnectsHanging) {
  BlackholeListener hole;
  ASSERT_GT(hole.Port(), 0);
  int fd = ConnectLoopback(hole.Port(), true);
  ASSERT_GE(fd, 0);
  // The kernel shows the connect waiting for an answer, and none comes.
  EXPECT_TRUE(hole.WaitForHangingConnect());
  pollfd p{fd, POLLOUT, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the connect completed or failed";
  ::close(fd);
}

TEST(LoopbackTest, NoHangingConnectWithoutAClient) {
  BlackholeListener hole;
  EXPECT_FALSE(hole.WaitForHangingConnect(20ms));
}

TEST(LoopbackTest, RawServerReadsTheRequestAndRunsTheHandler) {
  RawServer server([](RawConnection& c) {
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.request().size()) +
            "\r\n\r\n" + c.request());
  });
  int fd = ConnectLoopback(server.Port(), false);
  ASSERT_GE(fd, 0);
  std::string request =
      "POST /p HTTP/1.1\r\nHost: x\r\ncontent-length: 5\r\n\r\nhello";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string reply = ReadAll(fd);
  ::close(fd);
  EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(request.size()) +
                       "\r\n\r\n" + request);
  EXPECT_EQ(server.Accepted(), 1u);
}

TEST(LoopbackTest, RawServerWithoutHandlerClosesAtOnce) {
  RawServer server(nullptr, /*read_request=*/false);
  int fd = ConnectLoopback(server.Port(), false);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadAll(fd), "");
  ::close(fd);
}

TEST(LoopbackTest, RawServerStopsWhileAHandlerWaits) {
  int fd = -1;
  {
    RawServer server([](RawConnection& c) { c.WaitForStop(); });
    fd = ConnectLoopback(server.Port(), false);
    ASSERT_GE(fd, 0);
    std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_GT(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), 0);
    // The handler now waits; the destructor must wake it.
  }
  EXPECT_EQ(ReadAll(fd), "");
  ::close(fd);
}

}  // namespace
}  // namespace testkit
