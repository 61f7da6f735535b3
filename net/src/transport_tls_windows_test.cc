// The WinHTTP transport over TLS, against `openssl s_server` of the build
// machine (testkit/tls_server_windows.h) with certificates from a test CA
// that the suite adds to the system's trusted roots first, directly and
// through a loopback CONNECT proxy. The expected texts are libcurl's.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/winhttp_certificate.h"
#include "testkit/tls_server_windows.h"
#include "transport.h"

namespace base::http::internal {
namespace {

using namespace std::chrono_literals;
using Mode = testkit::TLSTestServer::Mode;

constexpr long kDay = 86400;
constexpr long kHour = 3600;
const char* const kLocal = "DNS:localhost,IP:127.0.0.1";

// Whether the test runs under wine, whose WinHTTP does not say why it
// refused a certificate.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Records what a hop reports. The body ends with the status page's last
// tag: wine's WinHTTP does not see the end of a TLS connection that closes
// a reply without a length.
struct Recorder : HopEvents {
  int status = 0, heads = 0, ends = 0;
  std::string body;
  Error failure;
  bool OnHead(int s, std::vector<std::pair<std::string, std::string>>) override {
    ++heads;
    status = s;
    return true;
  }
  bool OnBody(std::string_view chunk) override {
    body.append(chunk);
    return body.find("</HTML>") == std::string::npos;
  }
  void OnEnd(Error f) override {
    ++ends;
    failure = std::move(f);
  }
};

// The CONNECT requests a Proxy got.
struct ConnectLog {
  std::mutex mu;
  std::vector<std::string> heads;
};

// A loopback CONNECT proxy: it records each request head, then opens the
// tunnel to 127.0.0.1 at the requested port and relays bytes both ways.
// `want_auth`, when set, is the Proxy-Authorization a request must carry;
// one without it is answered 407.
class ConnectProxy {
 public:
  explicit ConnectProxy(std::string want_auth = "") : want_auth_(std::move(want_auth)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no proxy listener";
      return;
    }
    port_ = ntohs(addr.sin_port);
    accepting_ = std::thread([this] { Accept(); });
  }
  ~ConnectProxy() {
    closesocket(listener_);
    if (accepting_.joinable()) accepting_.join();
    {
      std::lock_guard lock(mu_);
      for (SOCKET s : open_) shutdown(s, SD_BOTH);
    }
    for (std::thread& t : threads_) t.join();
  }
  int Port() const { return port_; }
  std::vector<std::string> Heads() {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  void Accept() {
    for (;;) {
      SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      std::lock_guard lock(mu_);
      open_.push_back(s);
      threads_.emplace_back([this, s] { Serve(s); });
    }
  }
  void Serve(SOCKET client) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && recv(client, &c, 1, 0) == 1) head += c;
    {
      std::lock_guard lock(mu_);
      heads_.push_back(head);
    }
    const size_t colon = head.find(':'), space = head.find(' ', colon);
    if (head.rfind("CONNECT ", 0) != 0 || colon == std::string::npos) return Reply(client, "400 Bad");
    if (!want_auth_.empty() &&
        head.find("\r\nProxy-Authorization: " + want_auth_ + "\r\n") == std::string::npos) {
      return Reply(client,
                   "407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"t\"");
    }
    SOCKET server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(std::stoi(head.substr(colon + 1, space - colon - 1))));
    if (connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      closesocket(server);
      return Reply(client, "502 Bad Gateway");
    }
    Send(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    std::thread back([&] { Relay(server, client); });
    Relay(client, server);
    back.join();
    closesocket(server);
  }
  static void Reply(SOCKET s, const std::string& status) {
    Send(s, "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    shutdown(s, SD_SEND);
  }
  static void Send(SOCKET s, const std::string& data) {
    send(s, data.data(), static_cast<int>(data.size()), 0);
  }
  static void Relay(SOCKET from, SOCKET to) {
    char buf[16384];
    for (int n; (n = recv(from, buf, sizeof buf, 0)) > 0;) {
      if (send(to, buf, n, 0) != n) break;
    }
    shutdown(to, SD_SEND);
  }

  std::string want_auth_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread accepting_;
  std::mutex mu_;
  std::vector<SOCKET> open_;
  std::vector<std::thread> threads_;
  std::vector<std::string> heads_;
};

class TransportTLS : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    ca_ = std::make_unique<testkit::TestCA>();
    ASSERT_TRUE(ca_->Ok());
  }
  static void TearDownTestSuite() { ca_.reset(); }

  // Runs one hop to its end (or a generous limit).
  static Recorder Run(const HopRequest& req) {
    Recorder ev;
    Result<std::unique_ptr<Transport>> t = NewTransport();
    EXPECT_TRUE(t.ok()) << t.error().Text();
    if (!t.ok()) return ev;
    auto hop = (*t)->Start(req, &ev);
    const auto limit = SteadyClock::now() + 60s;
    while (ev.ends == 0 && SteadyClock::now() < limit) (*t)->Drive(SteadyClock::now() + 1s);
    EXPECT_EQ(ev.ends, 1);
    return ev;
  }

  static HopRequest Get(int port) {
    HopRequest r;
    r.method = "GET";
    r.url = "https://localhost:" + std::to_string(port) + "/";
    return r;
  }

  static inline std::unique_ptr<testkit::TestCA> ca_;
};

TEST_F(TransportTLS, TrustedServerAnswers) {
  testkit::TLSTestServer srv(*ca_, -kHour, 100 * kDay, kLocal, "leaf");
  Recorder ev = Run(Get(srv.Port()));
  EXPECT_FALSE(ev.failure) << ev.failure.Text();
  EXPECT_EQ(ev.status, 200);
  // s_server's status page, which shows the session.
  EXPECT_NE(ev.body.find("SSL-Session:"), std::string::npos) << ev.body;
}

TEST_F(TransportTLS, RefusedCertificates) {
  // Wine's WinHTTP fails each with 12157 and neither reports the secure
  // failure's flags nor gives the certificate afterwards.
  const std::string unsaid =
      "SSL connect error: the TLS handshake failed or the server's certificate was refused "
      "(untrusted, expired or for another name)";
  struct Case {
    long from, to;
    std::string san, cn;
    Mode mode;
    std::string want;
  } cases[] = {
      {-kHour, 100 * kDay, "-", "localhost", Mode::kSelfSigned,
       "SSL certificate problem: unable to get local issuer certificate"},
      {-10 * kDay, -kDay, kLocal, "leaf", Mode::kPlain,
       "SSL certificate problem: certificate has expired"},
      {kDay, 100 * kDay, kLocal, "leaf", Mode::kPlain,
       "SSL certificate problem: certificate has expired"},
      {-kHour, 100 * kDay, "DNS:other.test", "leaf", Mode::kPlain,
       "SSL: no alternative certificate subject name matches target host name 'localhost'"},
  };
  for (const Case& c : cases) {
    testkit::TLSTestServer srv(*ca_, c.from, c.to, c.san, c.cn, c.mode);
    Recorder ev = Run(Get(srv.Port()));
    EXPECT_EQ(ev.heads, 0) << c.want;
    EXPECT_EQ(ev.failure.Text(), UnderWine() ? unsaid : c.want);
  }
}

// The hook that the HTTP probe sets: a certificate that names its host only
// in the Common Name is refused as libcurl's hook on OpenSSL refuses it.
void RefuseCommonNameOnly(void* context) {
  auto* server = static_cast<ServerCertificate*>(context);
  if (!NamesAHostInSubjectAltName(server->certificate)) {
    server->refusal = "SSL certificate problem: hostname mismatch";
  }
}

TEST_F(TransportTLS, TlsSetupJudgesTheVerifiedCertificate) {
  const std::function<void(void*)> hook = &RefuseCommonNameOnly;
  int calls = 0;
  const std::function<void(void*)> counting = [&calls](void*) { ++calls; };
  struct Case {
    std::string san;
    const std::function<void(void*)>* setup;
    std::string want;  // empty: answered
  } cases[] = {
      // The system alone takes the Common Name.
      {"-", nullptr, ""},
      {"-", &hook, "SSL certificate problem: hostname mismatch"},
      {kLocal, &hook, ""},
      {"DNS:localhost", &hook, ""},
      {"IP:127.0.0.1,DNS:localhost", &hook, ""},
      {"-", &counting, ""},
  };
  for (const Case& c : cases) {
    testkit::TLSTestServer srv(*ca_, -kHour, 100 * kDay, c.san, "localhost");
    HopRequest req = Get(srv.Port());
    req.tls_setup = c.setup;
    Recorder ev = Run(req);
    EXPECT_EQ(ev.failure.Text(), c.want) << c.san;
    EXPECT_EQ(ev.heads, c.want.empty() ? 1 : 0) << c.san;
  }
  EXPECT_EQ(calls, 1);
}

// https through an http proxy: a CONNECT tunnel, the proxy's credentials
// taken from its URL.
TEST_F(TransportTLS, ProxyTunnel) {
  struct Case {
    std::string userinfo, want_auth;
  } cases[] = {
      {"", ""},
      {"us%65r:p%40ss@", "Basic dXNlcjpwQHNz"},  // "user:p@ss"
  };
  for (const Case& c : cases) {
    if (UnderWine() && !c.want_auth.empty()) {
      // Wine's WinHTTP sends no credentials with a CONNECT and fails on
      // the proxy's 407 (12157) instead of answering it.
      continue;
    }
    testkit::TLSTestServer srv(*ca_, -kHour, 100 * kDay, kLocal, "leaf");
    ConnectProxy proxy(c.want_auth);
    HopRequest req = Get(srv.Port());
    req.proxy = "http://" + c.userinfo + "127.0.0.1:" + std::to_string(proxy.Port());
    req.headers = {{"Authorization", "Bearer secret"}};
    Recorder ev = Run(req);
    EXPECT_FALSE(ev.failure) << ev.failure.Text();
    EXPECT_EQ(ev.status, 200);
    EXPECT_NE(ev.body.find("SSL-Session:"), std::string::npos) << ev.body;
    const std::vector<std::string> heads = proxy.Heads();
    ASSERT_FALSE(heads.empty());
    const std::string& last = heads.back();
    EXPECT_EQ(last.rfind("CONNECT localhost:" + std::to_string(srv.Port()) + " HTTP/1.", 0), 0u)
        << last;
    // What goes to the server stays inside the tunnel; wine's WinHTTP sends
    // the request's own headers with the CONNECT too.
    if (UnderWine()) continue;
    for (const std::string& h : heads) EXPECT_EQ(h.find("secret"), std::string::npos) << h;
  }
}

}  // namespace
}  // namespace base::http::internal
