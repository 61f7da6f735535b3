// The transport over libcurl's multi interface: each hop is an easy handle
// in one of the transport's multi handles, set up from the hop's request (method, body, headers,
// proxy, the addresses looked up beforehand, TLS verification), whose reply
// head is read from the header lines libcurl hands over (interim replies,
// folded lines and trailers included).
//
// libcurl is driven by socket events (curl_multi_socket_action): it says
// which sockets to watch and when its next timeout is due, the sockets wait
// in the platform's event set beside a wake-up descriptor, and each turn
// hands libcurl only the sockets that are ready. A transfer that is done is
// taken out as its message arrives. So a turn costs what happened, not the
// number of transfers. Easy handles are kept for the next hop once one
// ends, so a batch makes as many as it runs at once.
//
// A multi handle holds at most kTransfersPerMulti transfers; a batch of more
// gets more multi handles, all waiting in the one event set. libcurl walks
// the transfers and connections of one multi handle to one host as each
// ends, so a multi handle of thousands to one host costs a walk of
// thousands per transfer; a few hundred keep it short.
#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "http_internal.h"
#include "net/http.h"
#include "net/url.h"
#include "port/port.h"
#include "transport.h"

namespace base::http {
namespace internal {
namespace {

std::once_flag g_init_once;
CURLcode g_init_result = CURLE_OK;

std::string TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Whether the host of a URL (or of a proxy setting without scheme) is an IPv6
// literal: "[...]" after the scheme and any userinfo.
bool HostIsIPv6Literal(std::string_view url) {
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  if (const size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return !url.empty() && url.front() == '[';
}

// What a failed transfer says, with the system's word for errno if libcurl
// has one and did not already say it.
std::string CurlDetail(CURL* e, CURLcode rc, const char* errbuf) {
  // libcurl keeps one header line in a buffer of 100 KiB and reports a
  // longer one as running out of memory.
  if (rc == CURLE_OUT_OF_MEMORY && (!errbuf || !*errbuf)) {
    return "reply header too large (a header line longer than 100 KiB)";
  }
  std::string text = errbuf && *errbuf ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // libcurl quotes a proxy setting it cannot use ("Unsupported proxy syntax
  // in '...'"), password and all.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) text = ReplaceAll(text, value, RedactURL(value));
  }
  long os_errno = 0;
  if (curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0) {
    const std::string why = ToLowerAscii(Error::Os("", static_cast<int>(os_errno)).Text());
    if (ToLowerAscii(text).find(why) == std::string::npos) text += " (" + why + ")";
  }
  return text;
}

class CurlTransport;
struct CurlMulti;

// One hop: its easy handle while it has one, the lists the handle points
// to, and the reply head read so far. Used by the transport's thread only.
class CurlHop final : public Hop {
 public:
  CurlHop(CurlTransport* transport, HopEvents* events) : transport_(transport), events_(events) {}
  ~CurlHop() override;

  CurlTransport* const transport_;
  HopEvents* const events_;
  CURL* easy = nullptr;
  CurlMulti* multi = nullptr;  // while in_multi: the multi handle it is in
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  size_t slot = SIZE_MAX;    // in the transport's list of hops in flight
  bool in_multi = false;
  bool stopped = false;      // the events said stop: no failure to report
  bool allow_lookup = false; // libcurl may "look up" an IPv6 literal itself
  std::string start_error;   // could not start: reported by the next Drive

  // The reply head. A status line is taken only where a reply begins: first
  // on the hop, or after an interim (1xx) reply; elsewhere "HTTP/..." is
  // just a bad line.
  int status = 0;
  std::vector<std::pair<std::string, std::string>> head;
  bool expect_status = true;
  bool head_done = false;

  char errbuf[CURL_ERROR_SIZE] = {};
};

size_t OnHeaderLine(char* data, size_t size, size_t n, void* user) {
  auto* h = static_cast<CurlHop*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (h->expect_status) {
    // libcurl hands over the status line of each reply it reads: the first,
    // and the real one after an interim reply.
    h->expect_status = false;
    h->status = 0;
    h->head.clear();
    const size_t sp = line.find(' ');
    if (line.substr(0, 5) == "HTTP/" && sp != std::string_view::npos) {
      int code = 0;
      size_t i = sp + 1;
      for (; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
        code = code * 10 + (line[i] - '0');
      }
      h->status = code;
    }
    return len;
  }
  if (h->head_done) return len;  // trailers
  if (line.empty()) {
    if (h->status >= 100 && h->status < 200) {
      h->expect_status = true;  // an interim reply; the real one follows
      return len;
    }
    h->head_done = true;
    if (!h->events_->OnHead(h->status, std::move(h->head))) {
      // A short count ends the transfer here, before any body is read.
      h->stopped = true;
      return 0;
    }
    return len;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !h->head.empty()) {
    // An obsolete folded continuation of the previous header.
    std::string& v = h->head.back().second;
    const std::string more = TrimOWS(line);
    if (!more.empty()) {
      if (!v.empty()) v += ' ';
      v += more;
    }
    return len;
  }
  const size_t colon = line.find(':');
  // A line without a proper field name ("HTTP/1.1 200 OK" among the
  // headers, say) is not a header.
  if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return len;
  h->head.emplace_back(std::string(line.substr(0, colon)), TrimOWS(line.substr(colon + 1)));
  return len;
}

size_t OnBodyBytes(char* data, size_t size, size_t n, void* user) {
  auto* h = static_cast<CurlHop*>(user);
  const size_t len = size * n;
  if (!h->head_done || len == 0) return len;
  if (!h->events_->OnBody(std::string_view(data, len))) {
    h->stopped = true;
    return 0;
  }
  return len;
}

// libcurl is given the addresses of every name it connects to (see Route),
// so its own resolver, whose thread it joins when a transfer is abandoned,
// never runs; an IPv6 literal is the one "lookup" it does without one.
int OnResolverStart(void*, void*, void* user) {
  return static_cast<const CurlHop*>(user)->allow_lookup ? 0 : 1;
}

// Hands a new TLS connection's context to the request's tls_setup.
CURLcode OnTLSContext(CURL*, void* tls_context, void* user) {
  (*static_cast<const std::function<void(void*)>*>(user))(tls_context);
  return CURLE_OK;
}

// Builds a list of lines for libcurl; false when out of memory (then *list
// holds what was made so far).
bool Append(curl_slist** list, const std::string& line) {
  curl_slist* next = curl_slist_append(*list, line.c_str());
  if (!next) return false;
  *list = next;
  return true;
}

// Sets every option for one hop on a freshly reset easy handle. Returns an
// error text if a list cannot be built.
std::string Configure(CurlHop& h, const HopRequest& req) {
  CURL* e = h.easy;
  curl_easy_reset(e);
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h.errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &h);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBodyBytes);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &h);
  curl_easy_setopt(e, CURLOPT_PRIVATE, &h);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!req.keep_connection) curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  if (req.receive_buffer > 0) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, req.receive_buffer);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    curl_easy_setopt(e, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
    curl_easy_setopt(e, CURLOPT_CAPATH, dir);
  }
  if (req.tls_setup && *req.tls_setup) {
    // Refused by a libcurl whose TLS library has no such context: then the
    // connection goes on with libcurl's own checks.
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &OnTLSContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, req.tls_setup);
  }
  // The proxy was decided with the route; libcurl is not to second-guess it.
  curl_easy_setopt(e, CURLOPT_PROXY, req.proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  h.allow_lookup = HostIsIPv6Literal(req.url) || HostIsIPv6Literal(req.proxy);
  curl_easy_setopt(e, CURLOPT_RESOLVER_START_FUNCTION, &OnResolverStart);
  curl_easy_setopt(e, CURLOPT_RESOLVER_START_DATA, &h);
  for (const std::string& entry : req.resolve) {
    if (!Append(&h.resolve, entry)) return "out of memory building the address list";
  }
  curl_easy_setopt(e, CURLOPT_RESOLVE, h.resolve);

  const std::string& m = req.method;
  const std::string* body = req.body;
  if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if ((m != "GET" && m != "POST") || (m == "GET" && body)) {
    // A GET with a body too: the body would otherwise make libcurl POST.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  // POST, PUT and PATCH say "Content-Length: 0" when they carry nothing.
  if (body || m == "POST" || m == "PUT" || m == "PATCH") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body ? body->size() : 0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body ? body->data() : "");
  }

  // The caller's headers in order; then blank out what libcurl would add on
  // its own (Accept: */*, a form Content-Type, Expect: 100-continue).
  bool has_accept = false;
  bool has_content_type = false;
  bool ok = true;
  for (const Header& hd : req.headers) {
    has_accept = has_accept || EqualFoldAscii(hd.name, "Accept");
    has_content_type = has_content_type || EqualFoldAscii(hd.name, "Content-Type");
    // "Name:" would remove the header; "Name;" sends it with an empty value.
    ok = ok && Append(&h.headers, hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  }
  if (!has_accept) ok = ok && Append(&h.headers, "Accept:");
  if (!has_content_type) ok = ok && Append(&h.headers, "Content-Type:");
  ok = ok && Append(&h.headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);
  if (!ok) return "out of memory building the header list";
  return "";
}

// One of a transport's multi handles: the transfers in it and libcurl's next
// timeout for them. Used by the transport's thread only.
struct CurlMulti {
  CurlTransport* transport = nullptr;
  CURLM* handle = nullptr;
  std::optional<TimePoint> timer;  // libcurl's next timeout
  size_t transfers = 0;            // easy handles in it
};

// The hops of one batch, spread over multi handles of at most
// kTransfersPerMulti transfers each. Not safe across threads, except Wake.
class CurlTransport final : public Transport {
 public:
  CurlTransport() = default;
  ~CurlTransport() override {
    for (CURL* e : idle_) curl_easy_cleanup(e);
    for (const std::unique_ptr<CurlMulti>& m : multis_) curl_multi_cleanup(m->handle);
    port::CloseWakeup(wake_read_, wake_write_);
  }

  // Makes the first multi handle, the event set and the wake-up; an error
  // when one cannot be had.
  Error Init() {
    if (int code = events_.Open()) return Error::Os("epoll_create1", code);
    if (int code = port::OpenWakeup(&wake_read_, &wake_write_)) return Error::Os("eventfd", code);
    if (int code = events_.Watch(wake_read_, true, false)) return Error::Os("epoll_ctl", code);
    if (!AddMulti()) return Error::New("out of memory creating the transfer");
    return Error();
  }

  std::unique_ptr<Hop> Start(const HopRequest& request, HopEvents* events) override {
    auto hop = std::make_unique<CurlHop>(this, events);
    Track(hop.get());
    if (!idle_.empty()) {
      hop->easy = idle_.back();
      idle_.pop_back();
    } else {
      hop->easy = curl_easy_init();
    }
    CurlMulti* multi = nullptr;
    if (!hop->easy || !(multi = RoomyMulti())) {
      hop->start_error = "out of memory creating the transfer";
    } else if (std::string bad = Configure(*hop, request); !bad.empty()) {
      hop->start_error = std::move(bad);
    } else if (CURLMcode mc = curl_multi_add_handle(multi->handle, hop->easy); mc != CURLM_OK) {
      hop->start_error = curl_multi_strerror(mc);
    } else {
      hop->in_multi = true;
      hop->multi = multi;
      ++multi->transfers;
    }
    if (!hop->start_error.empty()) ++unstarted_;
    return hop;
  }

  void Drive(std::optional<TimePoint> until) override {
    if (live_.empty()) return;
    if (unstarted_ > 0) return ReportUnstarted();
    // Until libcurl's next timeout or the caller's time, whichever is first.
    const TimePoint now = SteadyClock::now();
    int wait_ms = -1;
    const auto wait_until = [&](const std::optional<TimePoint>& at) {
      if (!at) return;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - now).count();
      const int ms = static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
      wait_ms = wait_ms < 0 ? ms : std::min(wait_ms, ms);
    };
    wait_until(until);
    for (const std::unique_ptr<CurlMulti>& m : multis_) wait_until(m->timer);
    if (int code = events_.Wait(wait_ms, kEventsPerTurn, &ready_)) {
      return EndAll(Error::Os("epoll_wait", code).Text());
    }
    int running = 0;
    for (const port::EventSet::Event& ev : ready_) {
      if (ev.fd == wake_read_) {
        std::uint64_t drained = 0;
        size_t got = 0;
        while (port::ReadSome(wake_read_, &drained, sizeof drained, &got) == 0 && got > 0) {
        }
        continue;
      }
      CurlMulti* const owner = OwnerOf(ev.fd);
      if (!owner) continue;
      const int mask = (ev.read ? CURL_CSELECT_IN : 0) | (ev.write ? CURL_CSELECT_OUT : 0) |
                       (ev.error ? CURL_CSELECT_ERR : 0);
      if (CURLMcode mc = curl_multi_socket_action(owner->handle, ev.fd, mask, &running);
          mc != CURLM_OK) {
        return EndAll(curl_multi_strerror(mc));
      }
    }
    // What libcurl asks to run at once (a transfer that moved on to its next
    // state: the request sent, the reply to read) runs before Drive
    // returns, as a perform would run it, so that what has arrived is seen
    // to before the caller acts on a context's end.
    for (const std::unique_ptr<CurlMulti>& m : multis_) {
      for (int i = 0; i < kTimeoutsPerTurn && m->timer && SteadyClock::now() >= *m->timer; ++i) {
        // The callback may set the next timeout while this one runs.
        m->timer.reset();
        if (CURLMcode mc = curl_multi_socket_action(m->handle, CURL_SOCKET_TIMEOUT, 0, &running);
            mc != CURLM_OK) {
          return EndAll(curl_multi_strerror(mc));
        }
      }
    }
    DeliverDone();
  }

  void Wake() override { port::Wake(wake_write_); }

  // A multi handle's word on which sockets to watch for what.
  static int OnSocket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* m = static_cast<CurlMulti*>(user);
    CurlTransport* const t = m->transport;
    if (fd < 0) return -1;
    const auto slot = static_cast<size_t>(fd);
    if (what == CURL_POLL_REMOVE) {
      // A socket number another multi handle took since is not unwatched.
      if (slot >= t->owners_.size() || t->owners_[slot] != m) return 0;
      t->owners_[slot] = nullptr;
      return t->events_.Watch(fd, false, false) == 0 ? 0 : -1;
    }
    if (slot >= t->owners_.size()) t->owners_.resize(std::max(slot + 1, 2 * t->owners_.size()));
    t->owners_[slot] = m;
    const bool read = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool write = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    return t->events_.Watch(fd, read, write) == 0 ? 0 : -1;
  }

  // A multi handle's next timeout: in `ms` from now, or none (-1).
  static int OnTimer(CURLM*, long ms, void* user) {
    auto* m = static_cast<CurlMulti*>(user);
    if (ms < 0) {
      m->timer.reset();
    } else {
      m->timer = SteadyClock::now() + std::chrono::milliseconds(ms);
    }
    return 0;
  }

  // A hop ends: its handle leaves the multi handle and waits for the next.
  void Release(CurlHop* hop) {
    Untrack(hop);
    Remove(hop);
    if (hop->easy) idle_.push_back(hop->easy);
    hop->easy = nullptr;
    curl_slist_free_all(hop->headers);
    curl_slist_free_all(hop->resolve);
    hop->headers = hop->resolve = nullptr;
  }

 private:
  // A new multi handle at the end of the list; null when out of memory.
  CurlMulti* AddMulti() {
    auto m = std::make_unique<CurlMulti>();
    m->transport = this;
    m->handle = curl_multi_init();
    if (!m->handle) return nullptr;
    // Exchanges share no connection, as if each had a client of its own:
    // no HTTP/2 streams of several exchanges on one connection.
    curl_multi_setopt(m->handle, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    curl_multi_setopt(m->handle, CURLMOPT_SOCKETFUNCTION, &OnSocket);
    curl_multi_setopt(m->handle, CURLMOPT_SOCKETDATA, m.get());
    curl_multi_setopt(m->handle, CURLMOPT_TIMERFUNCTION, &OnTimer);
    curl_multi_setopt(m->handle, CURLMOPT_TIMERDATA, m.get());
    multis_.push_back(std::move(m));
    return multis_.back().get();
  }

  // The first multi handle with room for one more transfer (so a hop alone
  // always goes to the first, where the connection its previous hop kept
  // waits), or a new one; null when out of memory.
  CurlMulti* RoomyMulti() {
    for (const std::unique_ptr<CurlMulti>& m : multis_) {
      if (m->transfers < kTransfersPerMulti) return m.get();
    }
    return AddMulti();
  }

  CurlMulti* OwnerOf(int fd) const {
    const auto slot = static_cast<size_t>(fd);
    return fd >= 0 && slot < owners_.size() ? owners_[slot] : nullptr;
  }

  // Takes a hop's handle out of its multi handle.
  static void Remove(CurlHop* hop) {
    if (hop->in_multi) {
      curl_multi_remove_handle(hop->multi->handle, hop->easy);
      --hop->multi->transfers;
    }
    hop->in_multi = false;
    hop->multi = nullptr;
  }

  void Track(CurlHop* hop) {
    hop->slot = live_.size();
    live_.push_back(hop);
  }
  void Untrack(CurlHop* hop) {
    if (hop->slot == SIZE_MAX) return;
    if (!hop->start_error.empty()) --unstarted_;
    live_[hop->slot] = live_.back();
    live_[hop->slot]->slot = hop->slot;
    live_.pop_back();
    hop->slot = SIZE_MAX;
  }

  // Ends a hop that is no longer in flight with `failure`.
  void End(CurlHop* hop, Error failure) {
    Untrack(hop);
    Remove(hop);
    hop->events_->OnEnd(std::move(failure));
  }

  void ReportUnstarted() {
    std::vector<CurlHop*> unstarted;
    for (CurlHop* hop : live_) {
      if (!hop->start_error.empty()) unstarted.push_back(hop);
    }
    for (CurlHop* hop : unstarted) End(hop, Error::New(hop->start_error));
  }

  // Every hop in flight fails with what the multi handle or the wait said.
  void EndAll(const std::string& why) {
    std::vector<CurlHop*> all = live_;
    for (CurlHop* hop : all) End(hop, Error::New(why));
  }

  // Reports the transfers that libcurl says are done; true if there were any.
  bool DeliverDone() {
    // Taken off the message queues first, so that removing a handle finds
    // no message of its own left to look for.
    done_.clear();
    for (const std::unique_ptr<CurlMulti>& m : multis_) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m->handle, &queued)) {
        if (msg->msg == CURLMSG_DONE) done_.emplace_back(msg->easy_handle, msg->data.result);
      }
    }
    for (const auto& [easy, rc] : done_) {
      char* priv = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
      auto* hop = reinterpret_cast<CurlHop*>(priv);
      if (!hop || !hop->in_multi) continue;
      Error failure;
      if (!hop->stopped && rc != CURLE_OK) failure = Error::New(CurlDetail(easy, rc, hop->errbuf));
      End(hop, std::move(failure));
    }
    return !done_.empty();
  }

  // Sockets handed to libcurl per turn at most; the rest wait for the next.
  static constexpr size_t kEventsPerTurn = 256;
  // Timeouts run per turn at most, each of which may ask for the next.
  static constexpr int kTimeoutsPerTurn = 8;
  // Transfers per multi handle at most.
  static constexpr size_t kTransfersPerMulti = 256;

  std::vector<std::unique_ptr<CurlMulti>> multis_;
  std::vector<CurlMulti*> owners_;  // by socket: the multi handle watching it
  port::EventSet events_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::vector<port::EventSet::Event> ready_;
  std::vector<CurlHop*> live_;  // hops not yet ended
  size_t unstarted_ = 0;        // of them, those that could not start
  std::vector<CURL*> idle_;     // easy handles of ended hops
  std::vector<std::pair<CURL*, CURLcode>> done_;
};

CurlHop::~CurlHop() { transport_->Release(this); }

}  // namespace

Result<std::unique_ptr<Transport>> NewTransport() {
  GlobalInit();
  if (g_init_result != CURLE_OK) {
    return Error::New(std::string("initialising libcurl: ") + curl_easy_strerror(g_init_result));
  }
  auto transport = std::make_unique<CurlTransport>();
  if (Error err = transport->Init()) return err;
  return std::unique_ptr<Transport>(std::move(transport));
}

}  // namespace internal

void GlobalInit() {
  std::call_once(internal::g_init_once,
                 [] { internal::g_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace base::http
