// The HTTP client over libcurl's multi interface.
//
// A Batch drives any number of exchanges on the thread that runs it, over
// one multi handle; Client::Do is a batch of one. Each exchange has its own
// easy handle and is a small state machine (plan the route, transfer, follow
// a redirect). A cancel of an exchange's context wakes the poll through
// curl_multi_wakeup, and every poll is bounded by the earliest time limit of
// the transfers in flight, so ending either is noticed at once. Redirects
// are followed here rather than by libcurl, hop by hop on the same handle
// (so a same-origin hop can reuse the connection), which lets us drop
// sensitive headers when a hop leaves the origin.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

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

// Hands a new TLS connection's context to Request::tls_setup.
CURLcode OnTLSContext(CURL*, void* tls_context, void* user) {
  (*static_cast<const std::function<void(void*)>*>(user))(tls_context);
  return CURLE_OK;
}

// Wakes a batch's poll from any thread: a context's cancel callback or a
// finished name lookup. Those hold it weakly and reach the multi handle only
// under its lock, so a wake-up that comes after the batch has ended reaches
// nothing.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void Wake() {
    std::lock_guard lock(mu);
    if (multi) curl_multi_wakeup(multi);
  }
};

// One easy handle, the lists it points to, and the multi handle it is in.
class Easy {
 public:
  Easy() = default;
  ~Easy() {
    Remove();
    if (easy_) curl_easy_cleanup(easy_);
    if (headers_) curl_slist_free_all(headers_);
    if (resolve_) curl_slist_free_all(resolve_);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  bool Init() {
    easy_ = curl_easy_init();
    return easy_ != nullptr;
  }
  CURL* get() const { return easy_; }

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

  CURLMcode Add(CURLM* multi) {
    const CURLMcode mc = curl_multi_add_handle(multi, easy_);
    if (mc == CURLM_OK) multi_ = multi;
    return mc;
  }
  void Remove() {
    if (multi_) curl_multi_remove_handle(multi_, easy_);
    multi_ = nullptr;
  }

 private:
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* resolve_ = nullptr;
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
// any other name to what the system resolver says, looked up under *ctx.
// Without ctx no lookup is made: a name that needs one sets *needs_lookup.
Error AddAddresses(const Context* ctx, const std::string& host, const std::string& port,
                   Route& route, bool* needs_lookup) {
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
  } else if (!ctx) {
    *needs_lookup = true;
    return Error();
  } else {
    Result<std::vector<Address>> found = Resolve(*ctx, host, port);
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

// Decides the proxy for a hop and looks up, under *ctx, every name that the
// connection needs: the target's, or the proxy's (and the target's too for a
// SOCKS proxy that leaves the lookup to the client). Without ctx nothing is
// looked up, and a route that needs a lookup comes back empty.
Result<std::optional<Route>> PlanRoute(const Context* ctx, const std::string& wire_url) {
  Result<CurlTarget> target = ReadTarget(wire_url);
  if (!target.ok()) return target.error();
  Result<std::optional<Proxy>> proxy = ProxyFor(target->scheme, target->host, std::getenv);
  if (!proxy.ok()) return proxy.error();
  Route route;
  bool needs_lookup = false;
  if (*proxy) {
    const Proxy& p = **proxy;
    route.proxy = p.url;
    if (Error err = AddAddresses(ctx, p.host, p.port, route, &needs_lookup)) return err;
    if (!p.ResolvesTargetLocally()) {
      if (needs_lookup) return std::optional<Route>();
      return std::optional<Route>(std::move(route));
    }
  }
  if (Error err = AddAddresses(ctx, target->host, target->port, route, &needs_lookup)) return err;
  if (needs_lookup) return std::optional<Route>();
  return std::optional<Route>(std::move(route));
}

// Sets every option for one hop on a freshly reset easy handle. Returns an
// error text if the header list cannot be built. Without `keep_connection`
// the connection is closed when the hop's transfer ends.
std::string Configure(Easy& h, Transfer& t, const Hop& hop, const Route& route,
                      const Request& req, bool keep_connection) {
  CURL* e = h.get();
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
  if (!keep_connection) curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  if (req.receive_buffer > 0) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, req.receive_buffer);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    curl_easy_setopt(e, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
    curl_easy_setopt(e, CURLOPT_CAPATH, dir);
  }
  if (req.tls_setup) {
    // Refused by a libcurl whose TLS library has no such context: then the
    // connection goes on with libcurl's own checks.
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &OnTLSContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &req.tls_setup);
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

// A route planned on a thread of its own: it needs a name lookup, and the
// thread that drives the batch must not wait for one.
struct PendingRoute {
  std::mutex mu;
  bool done = false;
  std::optional<Result<Route>> route;
};

// One request through all its hops, as a state machine that a Batch drives:
// plan the hop's route (kPlan, or kLookup while a name is looked up), run its
// transfer (kTransfer), then either follow a redirect (back to kPlan) or
// finish. Used by the batch's thread only.
class Exchange {
 public:
  enum class Step { kPlan, kLookup, kTransfer, kFinished };

  Exchange(Duration timeout, const Context& ctx, Request req,
           std::function<void(Result<Response>)> done)
      : timeout_(timeout), ctx_(ctx), req_(std::move(req)), done_(std::move(done)) {}

  ~Exchange() {
    if (lookup_thread_.joinable()) {
      // The lookup ends with its context, so this join is short.
      lookup_ctx_->cancel();
      lookup_thread_.join();
    }
    easy_.Remove();
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Step step() const { return step_; }
  std::optional<TimePoint> limit() const { return limit_; }

  // Checks what needs no network, in the order a request is formed, and
  // gets ready for the first hop; an exchange that cannot start finishes.
  void Begin(CURLM* multi, const std::shared_ptr<Waker>& waker) {
    if (!IsToken(req_.method)) return Finish(Error::New("invalid method " + Quote(req_.method)));
    auto parsed = ParseURL(req_.url);
    if (!parsed.ok()) return Finish(parsed.error());
    hop_.method = req_.method;
    hop_.url = std::move(parsed.value());
    hop_.wire_url = WireURL(hop_.url);
    hop_.send_body = static_cast<bool>(req_.body);
    hop_.headers = req_.headers;
    original_ = hop_.url;

    if (hop_.url.scheme != "http" && hop_.url.scheme != "https") {
      return Fail("unsupported protocol scheme " + Quote(hop_.url.scheme));
    }
    for (const Header& hd : req_.headers) {
      if (!IsToken(hd.name)) return Fail("invalid header field name " + Quote(hd.name));
      // The value itself is not shown: it may be a secret.
      if (!ValidHeaderValue(hd.value)) {
        return Fail("invalid header field value for " + Quote(hd.name));
      }
    }
    if (Error err = ctx_.Err()) return Finish(Error::Wrap(Prefix() + "%w", err));

    if (g_init_result != CURLE_OK) {
      return Fail(std::string("initialising libcurl: ") + curl_easy_strerror(g_init_result));
    }
    // The overall time limit, fixed now for connect, every hop and the body.
    if (timeout_ > Duration::zero()) {
      const TimePoint start = SteadyClock::now();
      if (timeout_ < TimePoint::max() - start) {
        limit_ = start + std::chrono::duration_cast<SteadyClock::duration>(timeout_);
      }
    }
    if (!multi || !easy_.Init()) return Fail("out of memory creating the transfer");

    waker_ = waker;
    std::weak_ptr<Waker> weak = waker;
    registration_ = ctx_.OnCancel([weak] {
      if (auto w = weak.lock()) w->Wake();
    });
    t_.body = &resp_.body;
    t_.sink = &req_.body_sink;
    t_.accept = &req_.accept_body;
    t_.cap = req_.body_limit == SIZE_MAX ? SIZE_MAX : req_.body_limit + 1;
    // Name lookups end with the context or the time limit, whichever is first.
    lookup_ctx_.emplace(limit_ ? WithDeadline(ctx_, *limit_) : WithCancel(ctx_));
    t_.StartHop();
    step_ = Step::kPlan;
  }

  // kPlan: plans the hop's route and starts its transfer. A lone exchange
  // looks names up here; in a batch a lookup runs on a thread of its own
  // (kLookup).
  void Plan(CURLM* multi, bool alone) {
    alone_ = alone;
    Result<std::optional<Route>> planned =
        PlanRoute(alone ? &lookup_ctx_->ctx : nullptr, hop_.wire_url);
    if (!planned.ok()) return Routed(multi, planned.error());
    if (*planned) return Routed(multi, std::move(**planned));
    pending_ = std::make_shared<PendingRoute>();
    step_ = Step::kLookup;
    std::weak_ptr<Waker> weak = waker_;
    lookup_thread_ = std::thread([pending = pending_, weak, ctx = lookup_ctx_->ctx,
                                  url = hop_.wire_url] {
      Result<std::optional<Route>> r = PlanRoute(&ctx, url);
      {
        std::lock_guard lock(pending->mu);
        if (!r.ok()) {
          pending->route.emplace(r.error());
        } else {
          pending->route.emplace(std::move(**r));
        }
        pending->done = true;
      }
      if (auto w = weak.lock()) w->Wake();
    });
  }

  // kLookup: takes the route once its lookup is over.
  void Collect(CURLM* multi) {
    {
      std::lock_guard lock(pending_->mu);
      if (!pending_->done) return;
    }
    lookup_thread_.join();
    Result<Route> route = std::move(*pending_->route);
    pending_.reset();
    Routed(multi, std::move(route));
  }

  // kTransfer: ends the transfer if the context or the time limit has.
  void CheckEnd() {
    if (Error err = ctx_.Err()) return EndTransfer({Ending::kContext, CURLE_OK, err, ""});
    if (limit_ && SteadyClock::now() >= *limit_) {
      return EndTransfer({Ending::kTimeLimit, CURLE_OK, Error(), ""});
    }
  }

  // kTransfer: the hop's transfer is over; finishes, or follows a redirect.
  void EndTransfer(const Outcome& out) {
    easy_.Remove();
    switch (out.ending) {
      case Ending::kMultiFailed:
        if (t_.FinalHeadersDone()) {
          resp_.body_error = Error::New(out.multi_error);
          break;
        }
        return Fail(out.multi_error);
      case Ending::kContext:
        if (t_.FinalHeadersDone()) {
          resp_.body_error = out.ctx_err;
          break;
        }
        return Finish(Error::Wrap(Prefix() + "%w", out.ctx_err));
      case Ending::kTimeLimit:
        if (t_.FinalHeadersDone()) {
          resp_.body_error = Error::New("request timed out after " + FormatDuration(timeout_) +
                                        " while reading the body");
          break;
        }
        return Fail("request timed out after " + FormatDuration(timeout_));
      case Ending::kDone:
        if (!t_.headers_done) {
          if (out.rc == CURLE_OK) return Fail("no reply");
          return Fail(CurlDetail(easy_.get(), out.rc, t_.errbuf));
        }
        if (!t_.redirect && out.rc != CURLE_OK && !t_.too_large && !t_.body_refused) {
          resp_.body_error = t_.sink_error
                                 ? t_.sink_error
                                 : Error::New(CurlDetail(easy_.get(), out.rc, t_.errbuf));
        }
        break;
    }
    if (t_.FinalHeadersDone()) {
      resp_.status = t_.status;
      resp_.reason = std::string(ReasonPhrase(t_.status));
      resp_.headers = std::move(t_.headers);
      resp_.too_large = t_.too_large;
      resp_.final_url = hop_.url.String();
      return Finish(std::move(resp_));
    }
    FollowRedirect();
  }

 private:
  std::string Prefix() const { return ErrorPrefix(hop_.method, hop_.url); }
  void Fail(std::string_view why) { Finish(Error::New(Prefix() + std::string(why))); }

  void Finish(Result<Response> result) {
    step_ = Step::kFinished;
    easy_.Remove();
    registration_ = CancelRegistration();
    auto done = std::move(done_);
    done(std::move(result));
  }

  void Routed(CURLM* multi, Result<Route> route) {
    if (!route.ok()) {
      if (Error err = ctx_.Err()) return Finish(Error::Wrap(Prefix() + "%w", err));
      if (lookup_ctx_->ctx.Err()) return Fail("request timed out after " + FormatDuration(timeout_));
      return Finish(Error::Wrap(Prefix() + "%w", route.error()));
    }
    // A lone exchange keeps its connection for a redirect to the same origin.
    // In a batch every transfer closes its own: no exchange takes over
    // another's connection, and finished ones hold none open while the
    // others run.
    if (std::string bad = Configure(easy_, t_, hop_, *route, req_, alone_); !bad.empty()) {
      return Fail(bad);
    }
    curl_easy_setopt(easy_.get(), CURLOPT_PRIVATE, this);
    if (CURLMcode mc = easy_.Add(multi); mc != CURLM_OK) return Fail(curl_multi_strerror(mc));
    step_ = Step::kTransfer;
  }

  // A redirect to follow (its body, if any, was skipped).
  void FollowRedirect() {
    if (redirects_ >= kMaxRedirects) return Fail("stopped after 10 redirects");
    ++redirects_;
    auto next = ResolveLocation(hop_.wire_url, *t_.FirstHeader("Location"));
    if (!next.ok()) return Finish(Error::Wrap(Prefix() + "%w", next.error()));
    if (req_.keep_https && original_.scheme == "https" && next->scheme != "https") {
      return Finish(Error::Wrap(Prefix() + "%w", Error::Of(InsecureRedirect(next->Redacted()))));
    }
    const int status = t_.status;
    hop_.url = std::move(next.value());
    hop_.wire_url = WireURL(hop_.url);
    if (status == 301 || status == 302 || status == 303) {
      // The new request carries no body; anything else becomes a GET.
      if (hop_.method != "GET" && hop_.method != "HEAD") hop_.method = "GET";
      if (hop_.send_body || hop_.method != req_.method) body_dropped_ = true;
      hop_.send_body = false;
    }
    // Sensitive headers go only to the origin the caller addressed; the
    // headers that describe a body leave with the body.
    const bool same_origin = SameOrigin(hop_.url, original_);
    hop_.headers.clear();
    for (const Header& hd : req_.headers) {
      if (hd.sensitive && !same_origin) continue;
      if (body_dropped_ && (EqualFoldAscii(hd.name, "Content-Type") ||
                            EqualFoldAscii(hd.name, "Content-Length"))) {
        continue;
      }
      hop_.headers.push_back(hd);
    }
    t_.StartHop();
    step_ = Step::kPlan;
  }

  const Duration timeout_;
  const Context ctx_;
  const Request req_;
  std::function<void(Result<Response>)> done_;
  Step step_ = Step::kFinished;

  Hop hop_;
  URL original_;
  bool body_dropped_ = false;  // by a 301, 302 or 303 on the way
  int redirects_ = 0;
  bool alone_ = false;  // the only exchange of its batch
  std::optional<TimePoint> limit_;
  std::optional<CancelableContext> lookup_ctx_;  // made by Begin
  std::shared_ptr<PendingRoute> pending_;
  std::thread lookup_thread_;

  Response resp_;
  Transfer t_;
  Easy easy_;
  std::shared_ptr<Waker> waker_;
  CancelRegistration registration_;
};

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
  std::optional<Result<Response>> out;
  Batch batch;
  batch.Add(*this, ctx, req, [&out](Result<Response> r) { out.emplace(std::move(r)); });
  batch.Run();
  return std::move(*out);
}

struct Batch::State {
  std::vector<std::unique_ptr<Exchange>> exchanges;
};

Batch::Batch() : state_(std::make_unique<State>()) {}
Batch::~Batch() = default;

void Batch::Add(const Client& client, const Context& ctx, Request req,
                std::function<void(Result<Response>)> done) {
  state_->exchanges.push_back(
      std::make_unique<Exchange>(client.Timeout(), ctx, std::move(req), std::move(done)));
}

void Batch::Run() {
  using Step = Exchange::Step;
  std::vector<std::unique_ptr<Exchange>> exchanges = std::move(state_->exchanges);
  state_->exchanges.clear();
  if (exchanges.empty()) return;

  GlobalInit();
  CURLM* multi = g_init_result == CURLE_OK ? curl_multi_init() : nullptr;
  // Exchanges share no connection, as if each had a client of its own: no
  // HTTP/2 streams of several exchanges on one connection (and no reuse of
  // another's, see Configure).
  if (multi) curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  auto waker = std::make_shared<Waker>();
  waker->multi = multi;
  for (auto& ex : exchanges) ex->Begin(multi, waker);
  // A lone exchange looks names up on this thread, as a plain call would;
  // in a batch one slow lookup must not hold up the others.
  const bool alone = exchanges.size() == 1;

  auto end_all_transfers = [&exchanges](CURLMcode mc) {
    for (auto& ex : exchanges) {
      if (ex->step() == Step::kTransfer) {
        ex->EndTransfer({Ending::kMultiFailed, CURLE_OK, Error(), curl_multi_strerror(mc)});
      }
    }
  };

  for (;;) {
    // Start every hop whose route can be planned, and count what is left.
    bool started = false;
    size_t active = 0;
    for (auto& ex : exchanges) {
      if (ex->step() == Step::kPlan) {
        ex->Plan(multi, alone);
        started = started || ex->step() == Step::kTransfer;
      } else if (ex->step() == Step::kLookup) {
        ex->Collect(multi);
        started = started || ex->step() == Step::kTransfer;
      }
      if (ex->step() != Step::kFinished) ++active;
    }
    if (active == 0) break;

    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) end_all_transfers(mc);
    int queued = 0;
    while (CURLMsg* msg = mc == CURLM_OK ? curl_multi_info_read(multi, &queued) : nullptr) {
      if (msg->msg != CURLMSG_DONE) continue;
      const CURLcode rc = msg->data.result;
      char* priv = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
      if (priv) reinterpret_cast<Exchange*>(priv)->EndTransfer({Ending::kDone, rc, Error(), ""});
    }
    // The contexts' ends, by cancel or deadline, wake the poll below through
    // the exchanges' registrations; only the time limits are timed here.
    bool replan = false;
    bool waiting = false;
    for (auto& ex : exchanges) {
      if (ex->step() == Step::kTransfer) ex->CheckEnd();
      replan = replan || ex->step() == Step::kPlan;
      waiting = waiting || ex->step() == Step::kTransfer || ex->step() == Step::kLookup;
    }
    // Whatever was just added or ended is seen to before any wait.
    if (started || replan || !waiting) continue;

    // libcurl shortens the wait further for its own timers. The one-second
    // cap only bounds the harm of a lost wake-up.
    int wait_ms = 1000;
    const TimePoint now = SteadyClock::now();
    for (auto& ex : exchanges) {
      if (ex->step() != Step::kTransfer || !ex->limit()) continue;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*ex->limit() - now).count();
      wait_ms = static_cast<int>(std::clamp<decltype(left)>(left, 0, wait_ms));
    }
    mc = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    if (mc != CURLM_OK) end_all_transfers(mc);
  }

  {
    std::lock_guard lock(waker->mu);
    waker->multi = nullptr;
  }
  exchanges.clear();
  if (multi) curl_multi_cleanup(multi);
}

}  // namespace base::http
