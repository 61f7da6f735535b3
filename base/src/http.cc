// The HTTP client over libcurl's multi interface.
//
// Each Do call owns one multi handle and one easy handle. The calling thread
// drives the transfer with curl_multi_poll; a cancel of the context wakes the
// poll through curl_multi_wakeup, and every poll is bounded by the earlier of
// the request's time limit and the context's deadline, so ending either is
// noticed at once. Redirects are followed here rather than by libcurl, hop by
// hop on the same handles (so a same-origin hop can reuse the connection),
// which lets us drop sensitive headers when a hop leaves the origin.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/http.h"
#include "base/resolver.h"
#include "base/text.h"
#include "proxy.h"

namespace base::http {
namespace {

constexpr int kMaxRedirects = 10;
// The body of a redirect is skipped; a longer one ends that hop's transfer.
constexpr size_t kMaxSkippedRedirectBody = 64 * 1024;

std::once_flag g_init_once;
CURLcode g_init_result = CURLE_OK;

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

// "POST" -> "Post", as error texts name the operation.
std::string OpName(std::string_view method) {
  std::string op = ToLowerAscii(method);
  if (!op.empty() && op[0] >= 'a' && op[0] <= 'z') op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string DefaultPort(std::string_view scheme) {
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return "";
}

bool SameOrigin(const URL& a, const URL& b) {
  const std::string pa = a.port.empty() ? DefaultPort(a.scheme) : a.port;
  const std::string pb = b.port.empty() ? DefaultPort(b.scheme) : b.port;
  return a.scheme == b.scheme && EqualFoldAscii(a.host, b.host) && pa == pb;
}

// The URL as it goes to libcurl: no fragment, and bytes that may not appear
// in a request target (spaces, controls, non-ASCII...) percent-encoded.
std::string WireURL(const URL& u) {
  URL w = u;
  w.has_fragment = false;
  w.fragment.clear();
  auto encode = [](const std::string& s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
      const auto b = static_cast<unsigned char>(c);
      if (b <= 0x20 || b >= 0x7f || std::strchr("\"<>\\^`{|}", c) != nullptr) {
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 15];
      } else {
        out += c;
      }
    }
    return out;
  };
  w.path = encode(w.path);
  w.query = encode(w.query);
  return w.String();
}

// `Post "http://h/x": ` for error texts. Error::Wrap reads "%w" as the place
// of the cause, so a "%w" in the URL is shown as its escape "%25w".
std::string ErrorPrefix(std::string_view method, const URL& u) {
  std::string shown = u.Redacted();
  for (size_t at = shown.find("%w"); at != std::string::npos; at = shown.find("%w", at + 3)) {
    shown.replace(at, 1, "%25");
  }
  return OpName(method) + " " + Quote(shown) + ": ";
}

std::string TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// What the callbacks record while one hop's transfer runs.
struct Transfer {
  // This hop's reply head.
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // A status line is taken only where a reply begins: first on the hop, or
  // after an interim (1xx) reply. Elsewhere "HTTP/..." is just a bad line.
  bool expect_status = true;
  bool headers_done = false;
  bool redirect = false;  // a redirect that will be followed: skip its body
  size_t skipped = 0;

  // The final reply's body.
  std::string* body = nullptr;
  const std::function<Error(std::string_view)>* sink = nullptr;
  const std::function<bool(int)>* accept = nullptr;
  bool body_refused = false;  // accept said no at the final head
  size_t cap = 0;  // body_limit + 1, saturated
  size_t delivered = 0;
  bool too_large = false;
  Error sink_error;

  char errbuf[CURL_ERROR_SIZE] = {};

  // Whether libcurl may start its own name lookup for this hop: only for an
  // IPv6 literal, which it turns into an address without a resolver.
  bool allow_lookup = false;

  void StartHop() {
    status = 0;
    headers.clear();
    expect_status = true;
    headers_done = false;
    redirect = false;
    skipped = 0;
    errbuf[0] = '\0';
  }

  bool FinalHeadersDone() const { return headers_done && !redirect; }

  const std::string* FirstHeader(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (EqualFoldAscii(n, name)) return &v;
    }
    return nullptr;
  }
};

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (t->expect_status) {
    // libcurl hands over the status line of each reply it reads: the first,
    // and the real one after an interim reply.
    t->expect_status = false;
    t->status = 0;
    t->headers.clear();
    const size_t sp = line.find(' ');
    if (line.substr(0, 5) == "HTTP/" && sp != std::string_view::npos) {
      int code = 0;
      size_t i = sp + 1;
      for (; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
        code = code * 10 + (line[i] - '0');
      }
      t->status = code;
    }
    return len;
  }
  if (t->headers_done) return len;  // trailers
  if (line.empty()) {
    if (t->status >= 100 && t->status < 200) {
      t->expect_status = true;  // an interim reply; the real one follows
      return len;
    }
    t->headers_done = true;
    const std::string* loc = t->FirstHeader("Location");
    t->redirect = IsRedirectStatus(t->status) && loc != nullptr && !loc->empty();
    if (!t->redirect && *t->accept && !(*t->accept)(t->status)) {
      // A short count ends the transfer here, before any body is read.
      t->body_refused = true;
      return 0;
    }
    return len;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
    // An obsolete folded continuation of the previous header.
    std::string& v = t->headers.back().second;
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
  t->headers.emplace_back(std::string(line.substr(0, colon)), TrimOWS(line.substr(colon + 1)));
  return len;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (!t->headers_done) return len;
  if (t->redirect) {
    t->skipped += len;
    return t->skipped > kMaxSkippedRedirectBody ? 0 : len;
  }
  const size_t take = std::min(len, t->cap - t->delivered);
  if (take > 0) {
    const std::string_view chunk(data, take);
    if (*t->sink) {
      if (Error err = (*t->sink)(chunk)) {
        t->sink_error = std::move(err);
        return 0;
      }
    } else {
      t->body->append(chunk);
    }
    t->delivered += take;
  }
  if (t->delivered >= t->cap) {
    // One byte beyond the limit has been read: that is enough to know.
    t->too_large = true;
    return 0;
  }
  return len;
}

// libcurl is given the addresses of every name it connects to (see Route),
// so its own resolver, whose thread it joins when a transfer is abandoned,
// never runs; an IPv6 literal is the one "lookup" it does without one.
int OnResolverStart(void*, void*, void* user) {
  return static_cast<const Transfer*>(user)->allow_lookup ? 0 : 1;
}

// Owns the handles of one Do call. The cancel callback may run on another
// thread at any moment until it is unregistered, so it reaches the multi
// handle only through Waker, under its lock.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void Wake() {
    std::lock_guard lock(mu);
    if (multi) curl_multi_wakeup(multi);
  }
};

class Handles {
 public:
  Handles() : waker_(std::make_shared<Waker>()) {
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    waker_->multi = multi_;
  }
  ~Handles() {
    {
      std::lock_guard lock(waker_->mu);
      waker_->multi = nullptr;
    }
    registration_ = CancelRegistration();
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    if (headers_) curl_slist_free_all(headers_);
    if (resolve_) curl_slist_free_all(resolve_);
  }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;

  bool ok() const { return multi_ && easy_; }
  CURLM* multi() const { return multi_; }
  CURL* easy() const { return easy_; }

  void WatchContext(const Context& ctx) {
    std::weak_ptr<Waker> weak = waker_;
    registration_ = ctx.OnCancel([weak] {
      if (auto w = weak.lock()) w->Wake();
    });
  }

  // Replaces the header list that the easy handle points to.
  void SetHeaders(curl_slist* list) {
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, list);
    if (headers_) curl_slist_free_all(headers_);
    headers_ = list;
  }

  // Replaces the name-to-address list that the easy handle points to.
  void SetResolve(curl_slist* list) {
    curl_easy_setopt(easy_, CURLOPT_RESOLVE, list);
    if (resolve_) curl_slist_free_all(resolve_);
    resolve_ = list;
  }

  CURLMcode Add() {
    const CURLMcode mc = curl_multi_add_handle(multi_, easy_);
    added_ = mc == CURLM_OK;
    return mc;
  }
  void Remove() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    added_ = false;
  }

 private:
  std::shared_ptr<Waker> waker_;
  CancelRegistration registration_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* resolve_ = nullptr;
  bool added_ = false;
};

// One request of the chain: the first, or one that a redirect made.
struct Hop {
  std::string method;
  URL url;
  std::string wire_url;
  bool send_body = false;
  std::vector<Header> headers;
};

// How one hop connects: through which proxy, and to which addresses for each
// name that libcurl will connect to.
struct Route {
  std::string proxy;                 // empty: a direct connection
  std::vector<std::string> resolve;  // "host:port:addr,addr" for libcurl
  bool allow_lookup = false;         // an IPv6 literal is among the hosts
};

// The scheme, host and port of a URL as libcurl itself reads them (numeric
// IPv4 spellings normalised, IPv6 in brackets, the default port filled in).
struct CurlTarget {
  std::string scheme, host, port;
};

Result<CurlTarget> ReadTarget(const std::string& wire_url) {
  CURLU* u = curl_url();
  if (!u) return Error::New("out of memory");
  CurlTarget t;
  CURLUcode uc = curl_url_set(u, CURLUPART_URL, wire_url.c_str(),
                              CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  const std::pair<CURLUPart, std::string*> parts[] = {
      {CURLUPART_SCHEME, &t.scheme}, {CURLUPART_HOST, &t.host}, {CURLUPART_PORT, &t.port}};
  for (const auto& [part, out] : parts) {
    char* text = nullptr;
    if (uc == CURLUE_OK) uc = curl_url_get(u, part, &text, CURLU_DEFAULT_PORT);
    if (uc == CURLUE_OK) *out = text;
    curl_free(text);
  }
  curl_url_cleanup(u);
  if (uc != CURLUE_OK) return Error::New(curl_url_strerror(uc));
  return t;
}

// Adds to the route where `host` (as libcurl reads it) at `port` leads: a
// numeric address to itself, localhost names to the loopback interface,
// any other name to what the system resolver says, looked up under ctx.
Error AddAddresses(const Context& ctx, const std::string& host, const std::string& port,
                   Route& route) {
  std::string_view bare = host;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  std::string addrs;
  if (const std::optional<Address> ip = ParseIP(bare); ip && ip->family == Address::Family::kIPv6) {
    route.allow_lookup = true;  // libcurl's entries cannot name IPv6 hosts
    return Error();
  }
  if (const std::optional<Address> ip = ParseIPv4Numeric(host)) {
    addrs = ip->IP();  // whatever libcurl made of the spelling, this is the address
  } else if (IsLocalhostName(host)) {
    addrs = "127.0.0.1,[::1]";
  } else {
    Result<std::vector<Address>> found = Resolve(ctx, host, port);
    if (!found.ok()) return found.error();
    for (const Address& a : *found) {
      if (a.scope_id != 0) continue;  // a zone cannot be written here
      if (!addrs.empty()) addrs += ',';
      addrs += a.family == Address::Family::kIPv6 ? "[" + a.IP() + "]" : a.IP();
    }
    if (addrs.empty()) return Error::New("lookup " + host + ": no usable address");
  }
  route.resolve.push_back(host + ":" + port + ":" + addrs);
  return Error();
}

// Decides the proxy for a hop and looks up, under ctx, every name that the
// connection needs: the target's, or the proxy's (and the target's too for a
// SOCKS proxy that leaves the lookup to the client).
Result<Route> PlanRoute(const Context& ctx, const std::string& wire_url) {
  Result<CurlTarget> target = ReadTarget(wire_url);
  if (!target.ok()) return target.error();
  Result<std::optional<Proxy>> proxy = ProxyFor(target->scheme, target->host, std::getenv);
  if (!proxy.ok()) return proxy.error();
  Route route;
  if (*proxy) {
    const Proxy& p = **proxy;
    route.proxy = p.url;
    if (Error err = AddAddresses(ctx, p.host, p.port, route)) return err;
    if (!p.ResolvesTargetLocally()) return route;
  }
  if (Error err = AddAddresses(ctx, target->host, target->port, route)) return err;
  return route;
}

// Sets every option for one hop on a freshly reset easy handle. Returns an
// error text if the header list cannot be built.
std::string Configure(Handles& h, Transfer& t, const Hop& hop, const Route& route,
                      const Request& req) {
  CURL* e = h.easy();
  curl_easy_reset(e);
  curl_easy_setopt(e, CURLOPT_URL, hop.wire_url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (req.receive_buffer > 0) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, req.receive_buffer);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    curl_easy_setopt(e, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
    curl_easy_setopt(e, CURLOPT_CAPATH, dir);
  }
  // The proxy is decided in PlanRoute; libcurl is not to second-guess it.
  curl_easy_setopt(e, CURLOPT_PROXY, route.proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  t.allow_lookup = route.allow_lookup;
  curl_easy_setopt(e, CURLOPT_RESOLVER_START_FUNCTION, &OnResolverStart);
  curl_easy_setopt(e, CURLOPT_RESOLVER_START_DATA, &t);
  curl_slist* names = nullptr;
  for (const std::string& entry : route.resolve) {
    curl_slist* next = curl_slist_append(names, entry.c_str());
    if (!next) {
      curl_slist_free_all(names);
      return "out of memory building the address list";
    }
    names = next;
  }
  h.SetResolve(names);

  const std::string& m = hop.method;
  const bool body = hop.send_body && req.body;
  if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if ((m != "GET" && m != "POST") || (m == "GET" && body)) {
    // A GET with a body too: the body would otherwise make libcurl POST.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  // POST, PUT and PATCH say "Content-Length: 0" when they carry nothing.
  if (body || m == "POST" || m == "PUT" || m == "PATCH") {
    const std::string* b = body ? req.body.get() : nullptr;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b ? b->size() : 0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, b ? b->data() : "");
  }

  // The caller's headers in order; then blank out what libcurl would add on
  // its own (Accept: */*, a form Content-Type, Expect: 100-continue).
  curl_slist* list = nullptr;
  bool has_accept = false;
  bool has_content_type = false;
  auto append = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  };
  bool ok = true;
  for (const Header& hd : hop.headers) {
    has_accept = has_accept || EqualFoldAscii(hd.name, "Accept");
    has_content_type = has_content_type || EqualFoldAscii(hd.name, "Content-Type");
    // "Name:" would remove the header; "Name;" sends it with an empty value.
    ok = ok && append(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  }
  if (!has_accept) ok = ok && append("Accept:");
  if (!has_content_type) ok = ok && append("Content-Type:");
  ok = ok && append("Expect:");
  h.SetHeaders(list);
  if (!ok) return "out of memory building the header list";
  return "";
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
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
    if (value && *value) text = ReplaceAll(std::move(text), value, RedactURL(value));
  }
  long os_errno = 0;
  if (curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0) {
    const std::string why = ToLowerAscii(Error::Os("", static_cast<int>(os_errno)).Text());
    if (ToLowerAscii(text).find(why) == std::string::npos) text += " (" + why + ")";
  }
  return text;
}

enum class Ending { kDone, kContext, kTimeLimit, kMultiFailed };

struct Outcome {
  Ending ending = Ending::kDone;
  CURLcode rc = CURLE_OK;
  Error ctx_err;
  std::string multi_error;
};

// Drives the added easy handle until it finishes, the context ends, or the
// time limit passes.
Outcome Drive(const Handles& h, const Context& ctx, std::optional<TimePoint> limit) {
  // The context's end, by cancel or deadline, wakes the poll below through
  // the handles' registration; only the request's own limit is timed here.
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(h.multi(), &running);
    if (mc != CURLM_OK) return {Ending::kMultiFailed, CURLE_OK, Error(), curl_multi_strerror(mc)};
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(h.multi(), &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h.easy()) {
        return {Ending::kDone, msg->data.result, Error(), ""};
      }
    }
    if (Error err = ctx.Err()) return {Ending::kContext, CURLE_OK, err, ""};
    const TimePoint now = SteadyClock::now();
    if (limit && now >= *limit) return {Ending::kTimeLimit, CURLE_OK, Error(), ""};

    // libcurl shortens the wait further for its own timers. The one-second
    // cap only bounds the harm of a lost wake-up.
    int wait_ms = 1000;
    if (limit) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*limit - now).count();
      wait_ms = static_cast<int>(std::clamp<decltype(left)>(left, 0, wait_ms));
    }
    mc = curl_multi_poll(h.multi(), nullptr, 0, wait_ms, nullptr);
    if (mc != CURLM_OK) return {Ending::kMultiFailed, CURLE_OK, Error(), curl_multi_strerror(mc)};
  }
}

// The URL that a Location header leads to, resolved against the current one.
Result<URL> ResolveLocation(const std::string& current_wire, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return Error::New("out of memory");
  std::string resolved;
  CURLUcode uc = curl_url_set(u, CURLUPART_URL, current_wire.c_str(), 0);
  if (uc == CURLUE_OK) {
    uc = curl_url_set(u, CURLUPART_URL, location.c_str(),
                      CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  }
  std::string scheme;
  char* out = nullptr;
  if (uc == CURLUE_OK) uc = curl_url_get(u, CURLUPART_SCHEME, &out, 0);
  if (uc == CURLUE_OK) scheme = ToLowerAscii(out);
  curl_free(out);
  out = nullptr;
  if (uc == CURLUE_OK) uc = curl_url_get(u, CURLUPART_URL, &out, 0);
  if (uc == CURLUE_OK) resolved = out;
  curl_free(out);
  curl_url_cleanup(u);
  if (uc != CURLUE_OK) {
    return Error::New("failed to parse Location header " + Quote(RedactURL(location)) + ": " +
                      curl_url_strerror(uc));
  }
  if (scheme != "http" && scheme != "https") {
    return Error::New("unsupported protocol scheme " + Quote(scheme));
  }
  auto parsed = ParseURL(resolved);
  if (!parsed.ok()) {
    return Error::Wrap("failed to parse Location header " + Quote(RedactURL(location)) + ": %w",
                       parsed.error());
  }
  return parsed;
}

}  // namespace

void GlobalInit() {
  std::call_once(g_init_once, [] { g_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFoldAscii(n, name)) return v;
  }
  return std::nullopt;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

bool ValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

std::string InsecureRedirect::Text() const {
  return "redirect from https to http refused: " + Quote(location_);
}

std::string CanonicalHeaderName(std::string_view name) {
  if (!IsToken(name)) return std::string(name);  // not a header name: leave it be
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

Client::Client(Duration timeout) : timeout_(timeout) {}

Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  // Checks that need no network come first, in the order a request is formed.
  if (!IsToken(req.method)) return Error::New("invalid method " + Quote(req.method));
  auto parsed = ParseURL(req.url);
  if (!parsed.ok()) return parsed.error();

  Hop hop;
  hop.method = req.method;
  hop.url = std::move(parsed.value());
  hop.wire_url = WireURL(hop.url);
  hop.send_body = static_cast<bool>(req.body);
  hop.headers = req.headers;
  const URL original = hop.url;
  bool body_dropped = false;  // by a 301, 302 or 303 on the way

  auto prefix = [&hop] { return ErrorPrefix(hop.method, hop.url); };
  auto fail = [&prefix](std::string_view why) { return Error::New(prefix() + std::string(why)); };

  if (hop.url.scheme != "http" && hop.url.scheme != "https") {
    return fail("unsupported protocol scheme " + Quote(hop.url.scheme));
  }
  for (const Header& hd : req.headers) {
    if (!IsToken(hd.name)) return fail("invalid header field name " + Quote(hd.name));
    // The value itself is not shown: it may be a secret.
    if (!ValidHeaderValue(hd.value)) return fail("invalid header field value for " + Quote(hd.name));
  }
  if (Error err = ctx.Err()) return Error::Wrap(prefix() + "%w", err);

  GlobalInit();
  if (g_init_result != CURLE_OK) {
    return fail(std::string("initialising libcurl: ") + curl_easy_strerror(g_init_result));
  }

  // The overall time limit, fixed now for connect, every hop and the body.
  std::optional<TimePoint> limit;
  if (timeout_ > Duration::zero()) {
    const TimePoint start = SteadyClock::now();
    if (timeout_ < TimePoint::max() - start) {
      limit = start + std::chrono::duration_cast<SteadyClock::duration>(timeout_);
    }
  }

  Handles h;
  if (!h.ok()) return fail("out of memory creating the transfer");
  h.WatchContext(ctx);

  Response resp;
  Transfer t;
  t.body = &resp.body;
  t.sink = &req.body_sink;
  t.accept = &req.accept_body;
  t.cap = req.body_limit == SIZE_MAX ? SIZE_MAX : req.body_limit + 1;

  // Name lookups end with the context or the time limit, whichever is first.
  CancelableContext lookup_ctx = limit ? WithDeadline(ctx, *limit) : WithCancel(ctx);

  for (int redirects = 0;; ++redirects) {
    t.StartHop();
    Result<Route> route = PlanRoute(lookup_ctx.ctx, hop.wire_url);
    if (!route.ok()) {
      if (Error err = ctx.Err()) return Error::Wrap(prefix() + "%w", err);
      if (lookup_ctx.ctx.Err()) return fail("request timed out after " + FormatDuration(timeout_));
      return Error::Wrap(prefix() + "%w", route.error());
    }
    if (std::string bad = Configure(h, t, hop, *route, req); !bad.empty()) return fail(bad);
    if (CURLMcode mc = h.Add(); mc != CURLM_OK) return fail(curl_multi_strerror(mc));

    const Outcome out = Drive(h, ctx, limit);
    h.Remove();

    switch (out.ending) {
      case Ending::kMultiFailed:
        if (t.FinalHeadersDone()) {
          resp.body_error = Error::New(out.multi_error);
          break;
        }
        return fail(out.multi_error);
      case Ending::kContext:
        if (t.FinalHeadersDone()) {
          resp.body_error = out.ctx_err;
          break;
        }
        return Error::Wrap(prefix() + "%w", out.ctx_err);
      case Ending::kTimeLimit:
        if (t.FinalHeadersDone()) {
          resp.body_error = Error::New("request timed out after " + FormatDuration(timeout_) +
                                       " while reading the body");
          break;
        }
        return fail("request timed out after " + FormatDuration(timeout_));
      case Ending::kDone:
        if (!t.headers_done) {
          if (out.rc == CURLE_OK) return fail("no reply");
          return fail(CurlDetail(h.easy(), out.rc, t.errbuf));
        }
        if (!t.redirect && out.rc != CURLE_OK && !t.too_large && !t.body_refused) {
          resp.body_error = t.sink_error ? t.sink_error
                                         : Error::New(CurlDetail(h.easy(), out.rc, t.errbuf));
        }
        break;
    }

    if (!t.FinalHeadersDone()) {
      // A redirect to follow (its body, if any, was skipped).
      if (redirects >= kMaxRedirects) return fail("stopped after 10 redirects");
      auto next = ResolveLocation(hop.wire_url, *t.FirstHeader("Location"));
      if (!next.ok()) return Error::Wrap(prefix() + "%w", next.error());
      if (req.keep_https && original.scheme == "https" && next->scheme != "https") {
        return Error::Wrap(prefix() + "%w", Error::Of(InsecureRedirect(next->Redacted())));
      }
      const int status = t.status;
      hop.url = std::move(next.value());
      hop.wire_url = WireURL(hop.url);
      if (status == 301 || status == 302 || status == 303) {
        // The new request carries no body; anything else becomes a GET.
        if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
        if (hop.send_body || hop.method != req.method) body_dropped = true;
        hop.send_body = false;
      }
      // Sensitive headers go only to the origin the caller addressed; the
      // headers that describe a body leave with the body.
      const bool same_origin = SameOrigin(hop.url, original);
      hop.headers.clear();
      for (const Header& hd : req.headers) {
        if (hd.sensitive && !same_origin) continue;
        if (body_dropped && (EqualFoldAscii(hd.name, "Content-Type") ||
                             EqualFoldAscii(hd.name, "Content-Length"))) {
          continue;
        }
        hop.headers.push_back(hd);
      }
      continue;
    }

    resp.status = t.status;
    resp.reason = std::string(ReasonPhrase(t.status));
    resp.headers = std::move(t.headers);
    resp.too_large = t.too_large;
    resp.final_url = hop.url.String();
    return resp;
  }
}

}  // namespace base::http
