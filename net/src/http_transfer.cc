// The HTTP client's transfer loop over libcurl's multi interface.
//
// A Batch drives any number of exchanges on the thread that runs it, over
// one multi handle; Client::Do is a batch of one. Each exchange has its own
// easy handle and is a small state machine (plan the route, transfer, follow
// a redirect). A cancel of an exchange's context wakes the poll through
// curl_multi_wakeup, and every poll is bounded by the earliest time limit of
// the transfers in flight, so ending either is noticed at once. Redirects
// are followed here rather than by libcurl, hop by hop on the same handle
// (so a same-origin hop can reuse the connection), which lets us drop
// sensitive headers when a hop leaves the origin (http_redirect.cc).
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "http_internal.h"
#include "net/http.h"
#include "net/url.h"

namespace base::http {
namespace {

using namespace internal;

std::once_flag g_init_once;
CURLcode g_init_result = CURLE_OK;

// "POST" -> "Post", as error texts name the operation.
std::string OpName(std::string_view method) {
  std::string op = ToLowerAscii(method);
  if (!op.empty() && op[0] >= 'a' && op[0] <= 'z') op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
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

enum class Ending { kDone, kContext, kTimeLimit, kMultiFailed };

struct Outcome {
  Ending ending = Ending::kDone;
  CURLcode rc = CURLE_OK;
  Error ctx_err;
  std::string multi_error;
};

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
    const std::string prefix = Prefix();  // of the hop that is redirected
    if (Error err = NextHop(hop_, t_.status, *t_.FirstHeader("Location"), req_, original_,
                            &body_dropped_)) {
      return Finish(Error::Wrap(prefix + "%w", err));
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

