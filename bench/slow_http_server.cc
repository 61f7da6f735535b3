// A loopback HTTP server for the check benchmark: it reads each request's
// head and answers "200 OK" exactly one second later, however many
// connections are open. One thread, epoll; never leaves 127.0.0.1.
//
//   slow_http_server [delay_ms]    prints "listening on http://127.0.0.1:PORT"
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;

// Per connection: the request bytes read so far, and whether its answer has been scheduled.
struct Conn {
  std::string head;
  bool answered_at_set = false;
};

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for a non-number, and a delay of 0 answers in the same pass that reads the head.
  const int delay_ms = argc > 1 ? std::atoi(argv[1]) : 1000;
  rlimit rl{};
  // The soft descriptor limit is raised to the hard one, so only the hard limit bounds how many
  // connections stay open.
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // The zeroed port lets the kernel choose one; getsockname below reads the port it chose.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(lfd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(lfd, 4096) != 0) {
    std::perror("bind/listen");
    return 1;
  }
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  std::printf("listening on http://127.0.0.1:%d\n", ntohs(a.sin_port));
  std::fflush(stdout);

  const int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = lfd;
  epoll_ctl(ep, EPOLL_CTL_ADD, lfd, &ev);
  std::unordered_map<int, Conn> conns;
  // A multimap, since connections scheduled within the same clock tick share a time.
  std::multimap<Clock::time_point, int> due;  // answer times
  const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

  for (;;) {
    int wait_ms = -1;
    if (!due.empty()) {
      // Rounded up, so epoll_wait does not wake before the earliest answer is due; an overdue
      // answer gives a wait of 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(due.begin()->first - Clock::now());
      wait_ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    epoll_event evs[256];
    const int n = epoll_wait(ep, evs, 256, wait_ms);
    for (int i = 0; i < n; ++i) {
      const int fd = evs[i].data.fd;
      if (fd == lfd) {
        for (;;) {
          const int c = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (c < 0) break;
          conns[c] = Conn{};
          epoll_event cev{};
          cev.events = EPOLLIN;
          cev.data.fd = c;
          epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
        }
        continue;
      }
      auto it = conns.find(fd);
      if (it == conns.end()) continue;
      char buf[4096];
      const ssize_t got = read(fd, buf, sizeof buf);
      // On end of stream or error, a connection not yet scheduled is closed now; a scheduled one
      // keeps its descriptor until its reply.
      if (got <= 0) {
        if (!it->second.answered_at_set) {
          epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
          close(fd);
          conns.erase(it);
        }
        continue;
      }
      it->second.head.append(buf, static_cast<size_t>(got));
      // The blank line ends the head; the answer is scheduled only once, delay_ms from now.
      if (!it->second.answered_at_set && it->second.head.find("\r\n\r\n") != std::string::npos) {
        it->second.answered_at_set = true;
        // Leaving epoll keeps later bytes or a hang-up from reaching this loop before the reply
        // goes out.
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        due.emplace(Clock::now() + std::chrono::milliseconds(delay_ms), fd);
      }
    }
    const auto now = Clock::now();
    // Every due answer is sent and its connection closed; MSG_NOSIGNAL turns a vanished peer into
    // a send error instead of SIGPIPE.
    while (!due.empty() && due.begin()->first <= now) {
      const int fd = due.begin()->second;
      due.erase(due.begin());
      (void)!send(fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
      close(fd);
      conns.erase(fd);
    }
  }
}
