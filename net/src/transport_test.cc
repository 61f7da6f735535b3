// The platform's transport (NewTransport) against scripted loopback HTTP
// peers: what a hop sends, what it reports and in which order, how it ends
// early, and many hops at once.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport.h"

namespace base::http::internal {
namespace {

using namespace std::chrono_literals;

// ------------------------------------------------------------ sockets

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void CloseSock(Socket s) { closesocket(s); }
struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};
const Winsock winsock;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void CloseSock(Socket s) { close(s); }
#endif

// A TCP socket bound to 127.0.0.1 on a free port; listening when asked.
Socket BindLoopback(bool listening, int* port) {
  Socket s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || (listening && listen(s, 512) != 0) ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    CloseSock(s);
    return kNoSocket;
  }
  *port = ntohs(addr.sin_port);
  return s;
}

// One accepted connection of a Peer, for its handler.
class Conn {
 public:
  explicit Conn(Socket s) : s_(s) {}
  ~Conn() { CloseSock(s_); }

  // The next request's head and body (by its Content-Length); empty when
  // the client closed first.
  std::string ReadRequest() {
    std::string req;
    size_t end = std::string::npos;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return "";
    }
    size_t body = 0;
    const std::string head = pending_.substr(0, end + 4);
    for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
      if (const size_t at = head.find(name); at != std::string::npos) {
        body = std::stoul(head.substr(at + std::string(name).size()));
      }
    }
    while (pending_.size() < end + 4 + body) {
      if (!Fill()) return "";
    }
    req = pending_.substr(0, end + 4 + body);
    pending_.erase(0, req.size());
    return req;
  }
  bool Write(std::string_view data) {
    while (!data.empty()) {
      const int n =
          send(s_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)), 0);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Waits until the client closes the connection (or `limit` passes);
  // whether it did.
  // Also ends when *stop is set.
  bool WaitClosed(std::chrono::milliseconds limit, const std::atomic<bool>* stop = nullptr) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until && !(stop && *stop)) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(s_, &set);
      timeval tv{0, 50 * 1000};
      if (select(static_cast<int>(s_) + 1, &set, nullptr, nullptr, &tv) > 0) {
        char buf[4096];
        if (recv(s_, buf, sizeof buf, 0) <= 0) return true;
      }
    }
    return false;
  }

 private:
  bool Fill() {
    char buf[65536];
    const int n = recv(s_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    return true;
  }
  Socket s_;
  std::string pending_;
};

// A loopback HTTP peer that runs `serve` on a thread of its own for each
// connection. The requests it read are kept for the test.
class Peer {
 public:
  explicit Peer(std::function<void(Conn&, Peer&)> serve) : serve_(std::move(serve)) {
    listener_ = BindLoopback(true, &port_);
    accepting_ = std::thread([this] { Accept(); });
  }
  ~Peer() {
    stopping_ = true;
    CloseSock(listener_);
    accepting_.join();
    for (std::thread& t : threads_) t.join();
  }
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int Port() const { return port_; }
  void Record(const std::string& request) {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    cv_.notify_all();
  }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Waits until n requests were recorded; whether they were.
  bool WaitRequests(size_t n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }
  int Connections() const { return connections_; }
  // Set when the peer is being destroyed, for handlers that wait.
  const std::atomic<bool>* Stopping() const { return &stopping_; }

 private:
  void Accept() {
    while (!stopping_) {
      Socket s = accept(listener_, nullptr, nullptr);
      if (s == kNoSocket) {
        if (stopping_) return;
        continue;
      }
      ++connections_;
      threads_.emplace_back([this, s] {
        Conn conn(s);
        serve_(conn, *this);
      });
    }
  }

  std::function<void(Conn&, Peer&)> serve_;
  Socket listener_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread accepting_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> requests_;
};

// Serves each request of a connection with the same reply.
std::function<void(Conn&, Peer&)> Reply(std::string reply) {
  return [reply](Conn& c, Peer& p) {
    for (std::string req = c.ReadRequest(); !req.empty(); req = c.ReadRequest()) {
      p.Record(req);
      if (!c.Write(reply)) return;
    }
  };
}

// Reads a request, then holds the connection without a word until the
// client closes it.
std::function<void(Conn&, Peer&)> Silent(std::string first_words = "") {
  return [first_words](Conn& c, Peer& p) {
    std::string req = c.ReadRequest();
    if (req.empty()) return;
    p.Record(req);
    c.Write(first_words);
    c.WaitClosed(60s, p.Stopping());
  };
}

// Whether the test runs under wine, whose WinHTTP lacks a few things.
bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

// ------------------------------------------------------------ events

using Fields = std::vector<std::pair<std::string, std::string>>;

// Records what a hop reports; OnHead and OnBody answer as told.
struct Recorder : HopEvents {
  bool accept_head = true;
  int body_calls_allowed = -1;  // -1: every call continues
  int status = 0;
  Fields headers;
  std::string body;
  std::vector<size_t> chunks;
  int heads = 0, ends = 0;
  Error failure;

  bool OnHead(int s, Fields h) override {
    ++heads;
    status = s;
    headers = std::move(h);
    return accept_head;
  }
  bool OnBody(std::string_view chunk) override {
    body.append(chunk);
    chunks.push_back(chunk.size());
    if (body_calls_allowed < 0) return true;
    return static_cast<int>(chunks.size()) < body_calls_allowed;
  }
  void OnEnd(Error f) override {
    ++ends;
    failure = std::move(f);
  }
};

std::unique_ptr<Transport> MakeTransport() {
  Result<std::unique_ptr<Transport>> t = NewTransport();
  EXPECT_TRUE(t.ok()) << t.error().Text();
  return t.ok() ? std::move(*t) : nullptr;
}

// Drives until every recorder has ended (or a generous limit passed).
void DriveAll(Transport& t, const std::vector<Recorder*>& events) {
  const auto limit = SteadyClock::now() + 60s;
  auto done = [&] {
    for (const Recorder* e : events) {
      if (e->ends == 0) return false;
    }
    return true;
  };
  while (!done() && SteadyClock::now() < limit) t.Drive(SteadyClock::now() + 1s);
}

HopRequest Get(const std::string& url) {
  HopRequest r;
  r.method = "GET";
  r.url = url;
  return r;
}

std::string Lines(const std::string& request) {
  return request.substr(0, request.find("\r\n\r\n") + 2);
}

// ------------------------------------------------------------ tests

TEST(Transport, GetSendsHeadersInOrderAndReportsTheReply) {
  Peer peer(
      Reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-B: 1\r\nX-A:  two words \r\n"
            "x-b: 3\r\n\r\nhello"));
  auto t = MakeTransport();
  HopRequest req = Get(peer.URL("/path/a%20b?q=1&r=%2F"));
  req.headers = {
      {"X-One", "1"}, {"User-Agent", "test-agent/1"}, {"X-Two", "2"}, {"X-One", "again"}};
  Recorder ev;
  auto hop = t->Start(req, &ev);
  DriveAll(*t, {&ev});

  EXPECT_EQ(ev.ends, 1);
  EXPECT_FALSE(ev.failure) << ev.failure.Text();
  EXPECT_EQ(ev.heads, 1);
  EXPECT_EQ(ev.status, 200);
  const Fields want = {{"Content-Length", "5"}, {"X-B", "1"}, {"X-A", "two words"}, {"x-b", "3"}};
  EXPECT_EQ(ev.headers, want);
  EXPECT_EQ(ev.body, "hello");

  ASSERT_EQ(peer.Requests().size(), 1u);
  const std::string sent = Lines(peer.Requests()[0]);
  EXPECT_EQ(sent.rfind("GET /path/a%20b?q=1&r=%2F HTTP/1.1\r\n", 0), 0u) << sent;
  const size_t one = sent.find("\r\nX-One: 1\r\n"),
               agent = sent.find("\r\nUser-Agent: test-agent/1\r\n"),
               two = sent.find("\r\nX-Two: 2\r\n"), again = sent.find("\r\nX-One: again\r\n");
  ASSERT_NE(one, std::string::npos) << sent;
  ASSERT_NE(again, std::string::npos) << sent;
  EXPECT_LT(one, agent) << sent;
  EXPECT_LT(agent, two) << sent;
  EXPECT_LT(two, again) << sent;
  EXPECT_NE(sent.find("\r\nHost: 127.0.0.1:" + std::to_string(peer.Port()) + "\r\n"),
            std::string::npos)
      << sent;
  for (const char* added : {"Cookie:", "Authorization:", "Accept:"}) {
    EXPECT_EQ(sent.find(std::string("\r\n") + added), std::string::npos) << sent;
  }
}

TEST(Transport, PostSendsItsBody) {
  Peer peer(Reply("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"));
  auto t = MakeTransport();
  std::string body;
  for (int i = 0; body.size() < 300000; ++i) body += std::to_string(i) + ",";
  HopRequest req = Get(peer.URL("/post"));
  req.method = "POST";
  req.headers = {{"Content-Type", "text/plain"}};
  req.body = &body;
  Recorder ev;
  auto hop = t->Start(req, &ev);
  DriveAll(*t, {&ev});
  EXPECT_FALSE(ev.failure) << ev.failure.Text();
  EXPECT_EQ(ev.status, 201);
  ASSERT_EQ(peer.Requests().size(), 1u);
  const std::string got = peer.Requests()[0];
  EXPECT_EQ(got.rfind("POST /post HTTP/1.1\r\n", 0), 0u) << Lines(got);
  EXPECT_NE(got.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), body);
}

TEST(Transport, InterimRepliesAreSkipped) {
  if (UnderWine()) GTEST_SKIP() << "wine's WinHTTP fails on an interim reply (12152)";
  const std::string interims[] = {"HTTP/1.1 100 Continue\r\n\r\n",
                                  "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n",
                                  "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n"};
  for (const std::string& interim : interims) {
    Peer peer(Reply(interim + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Final: yes\r\n\r\nok"));
    auto t = MakeTransport();
    Recorder ev;
    auto hop = t->Start(Get(peer.URL("/")), &ev);
    DriveAll(*t, {&ev});
    EXPECT_FALSE(ev.failure) << ev.failure.Text();
    EXPECT_EQ(ev.heads, 1);
    EXPECT_EQ(ev.status, 200);
    EXPECT_EQ(ev.headers, (Fields{{"Content-Length", "2"}, {"X-Final", "yes"}}));
    EXPECT_EQ(ev.body, "ok");
  }
}

TEST(Transport, RedirectIsReportedNotFollowed) {
  for (const char* status : {"301 Moved Permanently", "302 Found", "307 Temporary Redirect"}) {
    Peer peer(Reply(std::string("HTTP/1.1 ") + status +
                    "\r\nLocation: /elsewhere\r\nContent-Length: 4\r\n\r\nmove"));
    auto t = MakeTransport();
    Recorder ev;
    HopRequest req = Get(peer.URL("/here"));
    std::string body = "data";
    req.method = "POST";
    req.body = &body;
    auto hop = t->Start(req, &ev);
    DriveAll(*t, {&ev});
    EXPECT_FALSE(ev.failure) << ev.failure.Text();
    EXPECT_EQ(ev.status, std::stoi(status));
    EXPECT_EQ(ev.headers, (Fields{{"Location", "/elsewhere"}, {"Content-Length", "4"}}));
    EXPECT_EQ(ev.body, "move");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(peer.Requests().size(), 1u) << status;
  }
}

TEST(Transport, LargeBodyArrivesInChunksOfTheReceiveBuffer) {
  std::string big;
  for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += std::to_string(i * 7919) + "\n";
  Peer peer(
      Reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big));
  auto t = MakeTransport();
  HopRequest req = Get(peer.URL("/big"));
  req.receive_buffer = 4096;
  Recorder ev;
  auto hop = t->Start(req, &ev);
  DriveAll(*t, {&ev});
  EXPECT_FALSE(ev.failure) << ev.failure.Text();
  EXPECT_TRUE(ev.body == big) << ev.body.size() << " of " << big.size() << " bytes";
  EXPECT_GE(ev.chunks.size(), big.size() / 4096);
  for (size_t n : ev.chunks) ASSERT_LE(n, 4096u);
}

TEST(Transport, BodyWithoutLengthEndsWithTheConnection) {
  Peer peer([](Conn& c, Peer& p) {
    p.Record(c.ReadRequest());
    c.Write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end");
  });
  auto t = MakeTransport();
  Recorder ev;
  auto hop = t->Start(Get(peer.URL("/")), &ev);
  DriveAll(*t, {&ev});
  EXPECT_FALSE(ev.failure) << ev.failure.Text();
  EXPECT_EQ(ev.body, "until the end");
}

TEST(Transport, HeadRefusedEndsTheHopWithoutTheBody) {
  // The body is announced but never sent: only ending the hop ends it.
  Peer peer(Silent("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"));
  auto t = MakeTransport();
  Recorder ev;
  ev.accept_head = false;
  auto hop = t->Start(Get(peer.URL("/")), &ev);
  DriveAll(*t, {&ev});
  EXPECT_EQ(ev.ends, 1);
  EXPECT_FALSE(ev.failure) << ev.failure.Text();
  EXPECT_EQ(ev.status, 200);
  EXPECT_TRUE(ev.chunks.empty());
  t->Drive(SteadyClock::now() + 100ms);  // returns: nothing is in flight
  EXPECT_EQ(ev.ends, 1);
}

TEST(Transport, BodyRefusedStopsReading) {
  Peer peer(Silent("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst piece"));
  auto t = MakeTransport();
  Recorder ev;
  ev.body_calls_allowed = 1;
  auto hop = t->Start(Get(peer.URL("/")), &ev);
  DriveAll(*t, {&ev});
  EXPECT_EQ(ev.ends, 1);
  EXPECT_FALSE(ev.failure) << ev.failure.Text();
  EXPECT_EQ(ev.body, "first piece");
  EXPECT_EQ(ev.chunks.size(), 1u);
}

TEST(Transport, DestroyedHopGetsNoFurtherEvents) {
  std::atomic<bool> closed{false};
  Peer peer([&closed](Conn& c, Peer& p) {
    const std::string req = c.ReadRequest();
    p.Record(req);
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    if (req.rfind("GET /first ", 0) == 0) {
      closed = c.WaitClosed(20s, p.Stopping());
    } else {
      c.WaitClosed(20s, p.Stopping());
    }
  });
  auto t = MakeTransport();
  Recorder ev, other;
  auto hop = t->Start(Get(peer.URL("/first")), &ev);
  auto unstarted = t->Start(Get(peer.URL("/second")), &other);
  unstarted.reset();  // before Drive ever ran
  ASSERT_TRUE(peer.WaitRequests(1));
  const auto until = SteadyClock::now() + 20s;
  while (ev.heads == 0 && SteadyClock::now() < until) t->Drive(SteadyClock::now() + 1s);
  ASSERT_EQ(ev.heads, 1);
  hop.reset();
  const auto before = SteadyClock::now();
  t->Drive(SteadyClock::now() + 10s);  // nothing in flight: returns at once
  EXPECT_LT(SteadyClock::now() - before, 5s);
  EXPECT_EQ(ev.ends, 0);
  EXPECT_EQ(other.heads + other.ends, 0);
  t.reset();
  // Wine's WinHTTP keeps a connection whose read is under way open after
  // its handle was closed, until the peer closes it.
  if (UnderWine()) return;
  for (int i = 0; i < 400 && !closed; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(closed);
}

TEST(Transport, WakeInterruptsTheWaitForAPeerThatNeverAnswers) {
  Peer peer(Silent());
  auto t = MakeTransport();
  Recorder ev;
  auto hop = t->Start(Get(peer.URL("/")), &ev);
  ASSERT_TRUE(peer.WaitRequests(1));
  // A bounded wait ends at its time.
  t->Drive(SteadyClock::now() + 200ms);
  t->Drive(SteadyClock::now() + 200ms);
  EXPECT_EQ(ev.heads + ev.ends, 0);
  // An unbounded one ends when woken from another thread.
  std::thread waker([&t] {
    std::this_thread::sleep_for(300ms);
    t->Wake();
  });
  const auto before = SteadyClock::now();
  t->Drive(std::nullopt);
  waker.join();
  EXPECT_LT(SteadyClock::now() - before, 20s);
  EXPECT_EQ(ev.heads + ev.ends, 0);
  hop.reset();
}

TEST(Transport, ConnectionRefused) {
  int port = 0;
  const Socket bound = BindLoopback(false, &port);  // bound, not listening
  ASSERT_NE(bound, kNoSocket);
  auto t = MakeTransport();
  Recorder ev;
  auto hop = t->Start(Get("http://127.0.0.1:" + std::to_string(port) + "/x"), &ev);
  DriveAll(*t, {&ev});
  CloseSock(bound);
  ASSERT_EQ(ev.ends, 1);
  EXPECT_EQ(ev.heads, 0);
  const std::string text = ev.failure.Text();
  EXPECT_EQ(
      text.rfind("Failed to connect to 127.0.0.1 port " + std::to_string(port) + " after ", 0), 0u)
      << text;
  EXPECT_NE(text.find("connection refused"), std::string::npos) << text;
}

TEST(Transport, UnusableRequestsEndFromDrive) {
  struct Case {
    HopRequest req;
    std::string want;
  };
  HopRequest socks = Get("http://127.0.0.1:1/");
  socks.proxy = "socks5h://user:secret@127.0.0.1:1080";
  HopRequest https_proxy = Get("http://127.0.0.1:1/");
  https_proxy.proxy = "https://127.0.0.1:3128";
  const Case cases[] = {
      {socks, "Unsupported proxy scheme 'socks5h': WinHTTP reaches http:// proxies only"},
      {https_proxy, "Unsupported proxy scheme 'https': WinHTTP reaches http:// proxies only"},
      {Get("ftp://127.0.0.1/file"), "Unsupported protocol"},
  };
  auto t = MakeTransport();
  for (const Case& c : cases) {
    Recorder ev;
    auto hop = t->Start(c.req, &ev);
    EXPECT_EQ(ev.ends, 0);  // reported from Drive only
    DriveAll(*t, {&ev});
    EXPECT_EQ(ev.ends, 1);
    EXPECT_EQ(ev.failure.Text(), c.want);
  }
}

TEST(Transport, HttpProxyGetsTheAbsoluteTargetAndCredentials) {
  Peer proxy(Reply("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied"));
  auto t = MakeTransport();
  HopRequest req = Get("http://target.example:8080/p?q=1");
  req.proxy = "http://us%65r:p%40ss@127.0.0.1:" + std::to_string(proxy.Port());
  Recorder ev;
  auto hop = t->Start(req, &ev);
  DriveAll(*t, {&ev});
  EXPECT_FALSE(ev.failure) << ev.failure.Text();
  EXPECT_EQ(ev.body, "proxied");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  const std::string sent = Lines(proxy.Requests()[0]);
  EXPECT_EQ(sent.rfind("GET http://target.example:8080/p?q=1 HTTP/1.1\r\n", 0), 0u) << sent;
  // "user:p@ss"
  EXPECT_NE(sent.find("\r\nProxy-Authorization: Basic dXNlcjpwQHNz\r\n"), std::string::npos)
      << sent;
}

TEST(Transport, ManyHopsRunAtOnce) {
  constexpr int kHops = 200;
  // Each reply waits until every request has arrived: the hops must be in
  // flight together for any of them to end.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  Peer peer([&](Conn& c, Peer& p) {
    const std::string req = c.ReadRequest();
    if (req.empty()) return;
    p.Record(req);
    {
      std::unique_lock lock(mu);
      ++arrived;
      cv.notify_all();
      cv.wait_for(lock, 30s, [&] { return arrived >= kHops; });
    }
    const std::string path = req.substr(4, req.find(' ', 4) - 4);
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) + "\r\n\r\n" +
            path);
  });
  auto t = MakeTransport();
  std::vector<Recorder> events(kHops);
  std::vector<std::unique_ptr<Hop>> hops;
  std::vector<Recorder*> all;
  // Paths built piece by piece: g++ 12 warns wrongly (-Wrestrict) about
  // "/" + std::to_string(i) once inlined.
  std::vector<std::string> paths(kHops, "/");
  for (int i = 0; i < kHops; ++i) paths[i] += std::to_string(i);
  for (int i = 0; i < kHops; ++i) {
    hops.push_back(t->Start(Get(peer.URL(paths[i])), &events[i]));
    all.push_back(&events[i]);
  }
  DriveAll(*t, all);
  EXPECT_EQ(arrived, kHops);
  for (int i = 0; i < kHops; ++i) {
    EXPECT_FALSE(events[i].failure) << i << ": " << events[i].failure.Text();
    EXPECT_EQ(events[i].body, paths[i]);
    EXPECT_EQ(events[i].ends, 1);
  }
}

}  // namespace
}  // namespace base::http::internal
