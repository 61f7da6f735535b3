// The transport of Windows: WinHTTP's asynchronous mode. One session carries
// every hop of a transport; WinHTTP's threads only post what happened to a
// queue, and Drive takes it from there on the driving thread, where every
// WinHTTP call on a request is made and every event is reported.
//
// A hop's state lives until WinHTTP says its request handle is closing (the
// last notification a handle gets), however early its owner dropped it;
// what arrives for a hop its owner has dropped is discarded.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "net/winhttp_certificate.h"
#include "transport.h"
#include "winhttp_text.h"

namespace base::http::internal {
namespace {

constexpr DWORD kDefaultReadSize = 16 * 1024;

// Bytes (ASCII in a wire URL and in header fields) as UTF-16, one unit a
// byte: WinHTTP sends such text back as the same bytes.
std::wstring WidenBytes(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (char c : s) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

// WinHTTP's UTF-16 text of bytes it received, back to those bytes (UTF-8 for
// anything beyond one byte).
std::string NarrowBytes(std::wstring_view s) {
  std::string out;
  out.reserve(s.size());
  for (wchar_t w : s) {
    const auto c = static_cast<std::uint32_t>(w);
    if (c < 0x100) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string Base64(std::string_view in) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = std::min<size_t>(3, in.size() - i);
    std::uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) {
      v = v << 8 | (k < n ? static_cast<unsigned char>(in[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) {
      out.push_back(k <= n ? kDigits[(v >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

std::string PercentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A proxy as WinHTTP takes it.
struct ProxySetting {
  std::wstring server;  // "host:port"
  std::string host, port;
  std::string user, password;  // decoded; empty user: none
};

Result<ProxySetting> ReadProxy(std::string_view url) {
  const size_t sep = url.find("://");
  std::string_view scheme =
      sep == std::string_view::npos ? std::string_view("http") : url.substr(0, sep);
  const std::string lower = ToLowerAscii(scheme);
  if (lower != "http") {
    return Error::New("Unsupported proxy scheme '" + lower +
                      "': WinHTTP reaches http:// proxies only");
  }
  std::string_view rest = sep == std::string_view::npos ? url : url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  ProxySetting p;
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = rest.substr(0, at);
    const size_t colon = info.find(':');
    p.user = PercentDecode(info.substr(0, colon));
    if (colon != std::string_view::npos) p.password = PercentDecode(info.substr(colon + 1));
    rest = rest.substr(at + 1);
  }
  std::string_view host = rest, port = "1080";  // libcurl's default proxy port
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return Error::New("Unsupported proxy syntax");
    host = rest.substr(0, close + 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') port = rest.substr(close + 2);
  } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty() || port.empty() ||
      port.find_first_not_of("0123456789") != std::string_view::npos) {
    return Error::New("Unsupported proxy syntax");
  }
  p.host = std::string(host);
  if (p.host.size() >= 2 && p.host.front() == '[') p.host = p.host.substr(1, p.host.size() - 2);
  p.port = std::string(port);
  p.server = WidenBytes(std::string(host) + ":" + p.port);
  return p;
}

// What WinHTTP reported, on its way from its thread to the driving thread.
enum class Kind { kSent, kHead, kAvailable, kRead, kFailed, kSecureFailure, kStartFailed };

struct HopState;

struct Completion {
  Kind kind;
  std::shared_ptr<HopState> hop;
  DWORD value = 0;  // bytes available or read; WinHTTP's error; failure flags
  DWORD api = 0;    // the call that failed (WINHTTP_ASYNC_RESULT::dwResult)
  Error error;      // kStartFailed
};

// The queue between WinHTTP's threads and the driving thread. Safe across
// threads.
struct Queue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Completion> items;
  bool woken = false;

  void Post(Completion c) {
    {
      std::lock_guard lock(mu);
      items.push_back(std::move(c));
    }
    cv.notify_one();
  }
};

// One hop's state. Its fields other than `self` are the driving thread's.
struct HopState : std::enable_shared_from_this<HopState> {
  std::shared_ptr<Queue> queue;
  // Held for WinHTTP from the request's opening until its handle closes.
  std::shared_ptr<HopState> self;
  HopEvents* events = nullptr;
  HINTERNET connect = nullptr;
  HINTERNET request = nullptr;
  bool dropped = false;  // the owner destroyed its Hop
  bool ended = false;    // OnEnd was called
  bool head_seen = false;
  std::string host, port;  // of the server connected to (the proxy, if any)
  std::string target_host;
  bool via_proxy = false;
  bool https = false;
  // Request::tls_setup, handed a ServerCertificate once the request is sent.
  std::function<void(void*)> tls_setup;
  std::string body;
  std::vector<char> buffer;
  std::uint64_t received = 0;
  DWORD secure_flags = 0;
  SteadyClock::time_point started;

  // Closes the handles; WinHTTP then reports the request's closing.
  void Close() {
    if (request) WinHttpCloseHandle(request);
    if (connect) WinHttpCloseHandle(connect);
    request = nullptr;
    connect = nullptr;
  }
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* hop = reinterpret_cast<HopState*>(context);
  if (!hop) return;  // a connect handle
  Completion c{Kind::kSent, nullptr, 0, 0, Error()};
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      c.kind = Kind::kSent;
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      c.kind = Kind::kHead;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      c.kind = Kind::kAvailable;
      c.value = info ? *static_cast<DWORD*>(info) : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      c.kind = Kind::kRead;
      c.value = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<WINHTTP_ASYNC_RESULT*>(info);
      c.kind = Kind::kFailed;
      c.value = result ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      c.api = result ? static_cast<DWORD>(result->dwResult) : 0;
      break;
    }
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      c.kind = Kind::kSecureFailure;
      c.value = info ? *static_cast<DWORD*>(info) : 0;
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: {
      // The last notification of the handle: WinHTTP lets go of the state.
      std::shared_ptr<HopState> self = std::move(hop->self);
      return;
    }
    default:
      return;
  }
  c.hop = hop->self;
  hop->queue->Post(std::move(c));
}

// A session in asynchronous mode, its notices going to OnStatus, through
// `proxy` ("host:port") or, when empty, direct; no proxy detection.
Result<HINTERNET> OpenSession(const std::wstring& proxy) {
  HINTERNET session =
      proxy.empty() ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
                    : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!session) {
    return Error::New("starting WinHTTP: " + WinHttpFailureText(GetLastError(), FailureContext{}));
  }
  const DWORD notices = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                        WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
  if (WinHttpSetStatusCallback(session, &OnStatus, notices, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    const DWORD code = GetLastError();
    WinHttpCloseHandle(session);
    return Error::New("starting WinHTTP: " + WinHttpFailureText(code, FailureContext{}));
  }
  // The exchange keeps the time: WinHTTP's own limits never end a hop.
  WinHttpSetTimeouts(session, 0, 0, 0, 0);
  // Every hop of a batch runs at once, however many go to one server.
  DWORD connections = 0xFFFF;
  WinHttpSetOption(session, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections, sizeof connections);
  WinHttpSetOption(session, WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, &connections,
                   sizeof connections);
  return session;
}

// A hop as its owner holds it.
class WinHttpHop : public Hop {
 public:
  WinHttpHop(std::shared_ptr<HopState> state, int* in_flight)
      : state_(std::move(state)), in_flight_(in_flight) {}
  ~WinHttpHop() override {
    if (!state_->ended) --*in_flight_;
    state_->dropped = true;
    state_->Close();
  }

 private:
  std::shared_ptr<HopState> state_;
  int* in_flight_;
};

class WinHttpTransport : public Transport {
 public:
  WinHttpTransport(HINTERNET session, std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {
    sessions_[L""] = session;
  }

  ~WinHttpTransport() override {
    // What WinHTTP still reports about hops already dropped goes to their
    // states and the queue, which live as long as WinHTTP holds them.
    for (auto& [proxy, session] : sessions_) WinHttpCloseHandle(session);
  }

  std::unique_ptr<Hop> Start(const HopRequest& request, HopEvents* events) override {
    auto state = std::make_shared<HopState>();
    state->queue = queue_;
    state->events = events;
    state->started = SteadyClock::now();
    ++in_flight_;
    auto hop = std::make_unique<WinHttpHop>(state, &in_flight_);
    if (Error err = Open(request, *state)) {
      state->Close();
      queue_->Post({Kind::kStartFailed, state, 0, 0, std::move(err)});
    }
    return hop;
  }

  void Drive(std::optional<TimePoint> until) override {
    if (in_flight_ == 0) return;
    std::deque<Completion> batch;
    {
      std::unique_lock lock(queue_->mu);
      auto ready = [&] { return !queue_->items.empty() || queue_->woken; };
      if (until) {
        queue_->cv.wait_until(lock, *until, ready);
      } else {
        queue_->cv.wait(lock, ready);
      }
      queue_->woken = false;
      batch.swap(queue_->items);
    }
    for (Completion& c : batch) Handle(c);
  }

  void Wake() override {
    {
      std::lock_guard lock(queue_->mu);
      queue_->woken = true;
    }
    queue_->cv.notify_all();
  }

 private:
  // The session of the hops through `proxy` ("host:port"; empty: direct).
  // A session per proxy: WinHTTP takes a proxy for a session (wine ignores
  // one set on a request).
  Result<HINTERNET> SessionFor(const std::wstring& proxy) {
    if (auto it = sessions_.find(proxy); it != sessions_.end()) return it->second;
    Result<HINTERNET> session = OpenSession(proxy);
    if (session.ok()) sessions_[proxy] = *session;
    return session;
  }

  // Opens the request and sends it; an error is what stopped it.
  Error Open(const HopRequest& request, HopState& hop) {
    const std::string_view scheme = std::string_view(request.url).substr(0, request.url.find(':'));
    if (!EqualFoldAscii(scheme, "http") && !EqualFoldAscii(scheme, "https")) {
      return Error::New("Unsupported protocol");
    }
    const std::wstring url = WidenBytes(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
      return Error::New("URL rejected: Malformed input to a URL function");
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
      return Error::New("Protocol not supported");
    }
    const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    hop.https = https;
    if (https && request.tls_setup && *request.tls_setup) hop.tls_setup = *request.tls_setup;
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";
    hop.host = NarrowBytes(host);
    hop.target_host = hop.host;
    hop.port = std::to_string(parts.nPort);

    std::optional<ProxySetting> proxy;
    if (!request.proxy.empty()) {
      Result<ProxySetting> p = ReadProxy(request.proxy);
      if (!p.ok()) return p.error();
      proxy = std::move(*p);
      hop.host = proxy->host;
      hop.port = proxy->port;
      hop.via_proxy = true;
    }

    Result<HINTERNET> session = SessionFor(proxy ? proxy->server : std::wstring());
    if (!session.ok()) return session.error();
    hop.connect = WinHttpConnect(*session, host.c_str(), parts.nPort, 0);
    if (!hop.connect) return Failure(hop, GetLastError());
    const std::wstring method = WidenBytes(request.method);
    hop.request =
        WinHttpOpenRequest(hop.connect, method.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES,
                           (https ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                               WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
    if (!hop.request) return Failure(hop, GetLastError());

    // From here WinHTTP reports the request's closing to the state, which it
    // keeps until then.
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&hop);
    if (!WinHttpSetOption(hop.request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      return Failure(hop, GetLastError());
    }
    hop.self = hop.shared_from_this();
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    // A tunnel's CONNECT answers the proxy's challenge with the credentials
    // set below; nothing else is answered.
    const bool proxy_auth = https && proxy && !proxy->user.empty();
    DWORD features = WINHTTP_DISABLE_COOKIES |
                     (proxy_auth ? 0 : WINHTTP_DISABLE_AUTHENTICATION) |
                     WINHTTP_DISABLE_REDIRECTS |
                     (request.keep_connection ? 0 : WINHTTP_DISABLE_KEEP_ALIVE);
    if (!WinHttpSetOption(hop.request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
        !WinHttpSetOption(hop.request, WINHTTP_OPTION_DISABLE_FEATURE, &features,
                          sizeof features)) {
      return Failure(hop, GetLastError());
    }
    if (proxy_auth) {
      // Never the user's own logon, to a proxy or a server.
      DWORD high = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
      WinHttpSetOption(hop.request, WINHTTP_OPTION_AUTOLOGON_POLICY, &high, sizeof high);
    }
    // The exchange keeps the time: WinHTTP's own limits never end a hop.
    WinHttpSetTimeouts(hop.request, 0, 0, 0, 0);
    DWORD infinite = 0;
    WinHttpSetOption(hop.request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &infinite,
                     sizeof infinite);
    if (proxy) {
      if (!proxy->user.empty() && !https) {
        // To the proxy itself: sent with the request, as libcurl does.
        const std::wstring line =
            WidenBytes("Proxy-Authorization: Basic " + Base64(proxy->user + ":" + proxy->password));
        if (!WinHttpAddRequestHeaders(hop.request, line.c_str(), static_cast<DWORD>(line.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD)) {
          return Failure(hop, GetLastError());
        }
      } else if (!proxy->user.empty()) {
        // For the tunnel's CONNECT, which WinHTTP sends itself.
        const std::wstring user = WidenBytes(proxy->user), password = WidenBytes(proxy->password);
        if (!WinHttpSetCredentials(hop.request, WINHTTP_AUTH_TARGET_PROXY,
                                   WINHTTP_AUTH_SCHEME_BASIC, user.c_str(), password.c_str(),
                                   nullptr)) {
          return Failure(hop, GetLastError());
        }
      }
    }
    for (const Header& h : request.headers) {
      const std::wstring line = WidenBytes(h.name + ": " + h.value);
      if (!WinHttpAddRequestHeaders(hop.request, line.c_str(), static_cast<DWORD>(line.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD)) {
        return Failure(hop, GetLastError());
      }
    }
    hop.buffer.resize(request.receive_buffer > 0 ? static_cast<size_t>(request.receive_buffer)
                                                 : kDefaultReadSize);
    if (request.body) hop.body = *request.body;
    const auto size = static_cast<DWORD>(hop.body.size());
    if (!WinHttpSendRequest(hop.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            hop.body.empty() ? WINHTTP_NO_REQUEST_DATA : hop.body.data(), size,
                            size, context)) {
      return Failure(hop, GetLastError());
    }
    return Error();
  }

  Error Failure(const HopState& hop, DWORD code) const {
    FailureContext f;
    f.host = hop.host;
    f.port = hop.port;
    f.via_proxy = hop.via_proxy;
    f.target_host = hop.target_host;
    f.head_seen = hop.head_seen;
    f.received = hop.received;
    f.secure_flags = hop.secure_flags;
    f.elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - hop.started)
            .count();
    return Error::New(WinHttpFailureText(code, f));
  }

  // Ends the hop: its handles are closed and its owner told.
  void End(HopState& hop, Error failure) {
    hop.ended = true;
    --in_flight_;
    hop.Close();
    hop.events->OnEnd(std::move(failure));
  }

  void Handle(Completion& c) {
    HopState& hop = *c.hop;
    if (hop.dropped || hop.ended) return;
    switch (c.kind) {
      case Kind::kStartFailed:
        return End(hop, std::move(c.error));
      case Kind::kSecureFailure:
        hop.secure_flags |= c.value;
        return;
      case Kind::kFailed:
        return End(hop, Failure(hop, c.value));
      case Kind::kSent:
        if (Error refused = JudgeCertificate(hop)) return End(hop, std::move(refused));
        if (!WinHttpReceiveResponse(hop.request, nullptr)) End(hop, Failure(hop, GetLastError()));
        return;
      case Kind::kHead:
        return OnHead(hop);
      case Kind::kAvailable:
        if (c.value == 0) return End(hop, Error());
        if (!WinHttpReadData(hop.request, hop.buffer.data(),
                             std::min<DWORD>(c.value, static_cast<DWORD>(hop.buffer.size())),
                             nullptr)) {
          End(hop, Failure(hop, GetLastError()));
        }
        return;
      case Kind::kRead: {
        if (c.value == 0) return End(hop, Error());
        hop.received += c.value;
        const bool more = hop.events->OnBody(std::string_view(hop.buffer.data(), c.value));
        if (hop.dropped || hop.ended) return;
        if (!more) return End(hop, Error());
        return QueryMore(hop);
      }
    }
  }

  // What the hop's tls_setup says of the server's certificate, which the
  // system has verified by now. The request has gone out; its reply is not
  // read yet.
  Error JudgeCertificate(HopState& hop) {
    if (!hop.tls_setup) return Error();
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof cert;
    if (!WinHttpQueryOption(hop.request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) ||
        !cert) {
      return Error::New("SSL: the server's certificate could not be read");
    }
    ServerCertificate server;
    server.certificate = cert;
    hop.tls_setup(&server);
    CertFreeCertificateContext(cert);
    if (!server.refusal.empty()) return Error::New(server.refusal);
    return Error();
  }

  void QueryMore(HopState& hop) {
    if (!WinHttpQueryDataAvailable(hop.request, nullptr)) End(hop, Failure(hop, GetLastError()));
  }

  void OnHead(HopState& hop) {
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(hop.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return End(hop, Failure(hop, GetLastError()));
    }
    if (status >= 100 && status < 200 && status != 101) {
      // An interim reply: the final one follows.
      if (!WinHttpReceiveResponse(hop.request, nullptr)) End(hop, Failure(hop, GetLastError()));
      return;
    }
    std::wstring raw;
    size = 0;
    WinHttpQueryHeaders(hop.request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && size > 0) {
      raw.resize(size / sizeof(wchar_t) + 1);
      if (!WinHttpQueryHeaders(hop.request, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                               WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return End(hop, Failure(hop, GetLastError()));
      }
      raw.resize(size / sizeof(wchar_t));
    }
    hop.head_seen = true;
    const bool more =
        hop.events->OnHead(static_cast<int>(status), ParseRawHeaders(NarrowBytes(raw)));
    if (hop.dropped || hop.ended) return;
    if (!more) return End(hop, Error());
    QueryMore(hop);
  }

  std::map<std::wstring, HINTERNET> sessions_;  // by proxy
  std::shared_ptr<Queue> queue_;
  int in_flight_ = 0;  // hops started, not ended, still held by their owners
};

}  // namespace

Result<std::unique_ptr<Transport>> NewTransport() {
  Result<HINTERNET> session = OpenSession(L"");
  if (!session.ok()) return session.error();
  return std::unique_ptr<Transport>(
      std::make_unique<WinHttpTransport>(*session, std::make_shared<Queue>()));
}

}  // namespace base::http::internal
