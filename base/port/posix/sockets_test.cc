#include "port/port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace port {
namespace {

bool NonBlockingAndCloseOnExec(int fd) {
  return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

TEST(OpenStreamSocket, NonBlockingAndCloseOnExec) {
  for (bool ipv6 : {false, true}) {
    int fd = -1;
    ASSERT_EQ(OpenStreamSocket(ipv6, &fd), 0) << ipv6;
    EXPECT_TRUE(NonBlockingAndCloseOnExec(fd)) << ipv6;
    int type = 0;
    socklen_t len = sizeof type;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len), 0);
    EXPECT_EQ(type, SOCK_STREAM);
    CloseSocket(fd);
  }
}

// A connect to a loopback listener, and one to a port where none listens.
TEST(StartConnect, LoopbackListenerAndRefusal) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof sin;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &len), 0);
  SocketAddress addr;
  addr.bytes[0] = 127;
  addr.bytes[3] = 1;
  addr.port = ntohs(sin.sin_port);

  const auto connect = [&] {
    int fd = -1;
    EXPECT_EQ(OpenStreamSocket(false, &fd), 0);
    int rc = StartConnect(fd, addr);
    if (rc == EINPROGRESS) {
      Waited waited{};
      EXPECT_EQ(WaitReady(fd, Ready::kWrite, -1, -1, &waited), 0);
      rc = ConnectError(fd);
    }
    CloseSocket(fd);
    return rc;
  };
  EXPECT_EQ(connect(), 0);
  close(listener);
  EXPECT_EQ(connect(), ECONNREFUSED);
}

// Numeric addresses read and written back, the zone of an IPv6 address
// as its index, and the looser IPv4 forms only where asked for.
TEST(Names, NumericAddresses) {
  struct Case {
    std::string text;
    const char* standard;  // ParseAddress then AddressText; null: refused
    const char* parts;     // ParseIPv4Parts then AddressText; null: refused
  };
  const Case cases[] = {
      {"192.0.2.1", "192.0.2.1", "192.0.2.1"},
      {"2001:db8::1", "2001:db8::1", nullptr},
      {"::ffff:127.0.0.2", "::ffff:127.0.0.2", nullptr},
      {"127.1", nullptr, "127.0.0.1"},
      {"0x7f000001", nullptr, "127.0.0.1"},
      {"0177.0.0.1", nullptr, "127.0.0.1"},
      {"256.0.0.1", nullptr, nullptr},
      {"fe80::1%nosuchinterface0", nullptr, nullptr},
      {"localhost", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SocketAddress a;
    ASSERT_EQ(ParseAddress(c.text, &a), c.standard != nullptr);
    if (c.standard != nullptr) {
      EXPECT_EQ(AddressText(a), c.standard);
      EXPECT_EQ(a.ipv6, std::string(c.standard).find(':') != std::string::npos);
      EXPECT_EQ(a.scope_id, 0u);
      EXPECT_EQ(a.port, 0);
    }
    SocketAddress b;
    ASSERT_EQ(ParseIPv4Parts(c.text, &b), c.parts != nullptr);
    if (c.parts != nullptr) {
      EXPECT_EQ(AddressText(b), c.parts);
    }
  }
  SocketAddress zoned;
  ASSERT_TRUE(ParseAddress("fe80::1%1", &zoned));
  EXPECT_TRUE(zoned.ipv6);
  EXPECT_EQ(zoned.scope_id, 1u);
  EXPECT_EQ(AddressText(zoned), "fe80::1");
}

// Numeric hosts need no name server: the lookup gives the address with the
// service's port, and a service that is not known fails with the
// resolver's reason.
TEST(Names, LookupOfNumericHosts) {
  std::vector<SocketAddress> found;
  ASSERT_FALSE(LookupHost("127.0.0.1", "8080", &found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].ipv6);
  EXPECT_EQ(AddressText(found[0]), "127.0.0.1");
  EXPECT_EQ(found[0].port, 8080);

  found.clear();
  ASSERT_FALSE(LookupHost("::1", "", &found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].ipv6);
  EXPECT_EQ(AddressText(found[0]), "::1");

  found.clear();
  const Failure f = LookupHost("127.0.0.1", "no-such-service-here", &found);
  EXPECT_EQ(f.call.rfind("lookup 127.0.0.1: ", 0), 0u) << f.call;
  EXPECT_GT(f.call.size(), std::string("lookup 127.0.0.1: ").size());
  EXPECT_EQ(f.code, 0);
  EXPECT_TRUE(found.empty());
}

// A wait on a pipe with no room ends when the wake-up is woken, and once
// the pipe drains, ends as ready.
TEST(WaitReady, WakeUpAndRoom) {
  int r = -1, w = -1;
  ASSERT_EQ(OpenWakeup(&r, &w), 0);
  EXPECT_TRUE(NonBlockingAndCloseOnExec(r));
  EXPECT_TRUE(NonBlockingAndCloseOnExec(w));
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0);
  std::size_t n = 0, filled = 0;
  const std::string chunk(PipeAtomicWrite(), 'x');
  while (WriteSome(pipe_fds[1], chunk, &n) == 0) filled += n;
  EXPECT_EQ(WriteSome(pipe_fds[1], chunk, &n), EAGAIN);

  Waited waited{};
  ASSERT_EQ(WaitReady(pipe_fds[1], Ready::kWrite, r, 0, &waited), 0);
  EXPECT_EQ(waited, Waited::kTimedOut);
  Wake(w);
  Wake(w);
  ASSERT_EQ(WaitReady(pipe_fds[1], Ready::kWrite, r, -1, &waited), 0);
  EXPECT_EQ(waited, Waited::kWoken);

  std::string buf(filled, '\0');
  ASSERT_EQ(ReadSome(pipe_fds[0], buf.data(), buf.size(), &n), 0);
  EXPECT_GT(n, 0u);
  ASSERT_EQ(WaitReady(pipe_fds[1], Ready::kWrite, r, -1, &waited), 0);
  EXPECT_EQ(waited, Waited::kReady);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  CloseWakeup(r, w);
}

// A pipe in the set: nothing until written, then its read end; the write
// end while watched for room; neither once unwatched.
TEST(EventSet, ReportsWhatIsReadyAndForgetsWhatIsUnwatched) {
  EventSet set;
  ASSERT_EQ(set.Open(), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<EventSet::Event> got;
  ASSERT_EQ(set.Watch(fds[0], true, false), 0);
  ASSERT_EQ(set.Wait(0, 16, &got), 0);
  EXPECT_TRUE(got.empty());

  ASSERT_EQ(write(fds[1], "x", 1), 1);
  ASSERT_EQ(set.Watch(fds[1], false, true), 0);
  ASSERT_EQ(set.Wait(1000, 16, &got), 0);
  ASSERT_EQ(got.size(), 2u);
  for (const EventSet::Event& ev : got) {
    if (ev.fd == fds[0]) {
      EXPECT_TRUE(ev.read && !ev.write);
    } else {
      EXPECT_EQ(ev.fd, fds[1]);
      EXPECT_TRUE(ev.write && !ev.read);
    }
  }
  ASSERT_EQ(set.Wait(1000, 1, &got), 0);
  EXPECT_EQ(got.size(), 1u);  // at most `max`

  ASSERT_EQ(set.Watch(fds[0], false, false), 0);
  ASSERT_EQ(set.Watch(fds[1], false, false), 0);
  ASSERT_EQ(set.Wait(0, 16, &got), 0);
  EXPECT_TRUE(got.empty());
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace port
