// The HTTP client's exchanges, over whatever transport carries their hops.
//
// A Batch drives any number of exchanges on the thread that runs it, over
// one Transport; Client::Do is a batch of one. Each exchange is a small
// state machine (plan the route, run a hop, follow a redirect) that acts
// only when something happened to it: its hop ended, its context ended, its
// time limit passed, or its name lookup came back. Those put it on a ready
// list, so a turn of the loop costs what happened, not the number of
// exchanges. The time limits wait in a heap ordered by when they pass; a
// cancel of a context or a finished lookup, from another thread, wakes the
// transport's wait. Redirects are followed here rather than by the
// transport, hop by hop, which lets us drop sensitive headers when a hop
// leaves the origin (http_redirect.cc).
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "http_internal.h"
#include "net/http.h"
#include "net/url.h"
#include "transport.h"

namespace base::http {
namespace {

using namespace internal;

// The body of a redirect is skipped; a longer one ends that hop.
constexpr size_t kMaxSkippedRedirectBody = 64 * 1024;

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

class Exchange;
struct SharedLookup;

// What other threads tell a running batch: which exchanges' contexts ended
// and which lookups are over. Context callbacks and lookup threads hold it
// weakly and reach the transport only under its lock, so a word that comes
// after the batch has ended reaches nothing. Safe across threads.
struct Signals {
  std::mutex mu;
  std::condition_variable cv;  // for waits with no hop in flight
  Transport* transport = nullptr;
  std::vector<Exchange*> ended;
  std::vector<SharedLookup*> looked_up;
  bool pending = false;

  void Notify() {
    if (transport) transport->Wake();
    pending = true;
    cv.notify_one();
  }
};

// The route of every hop to one scheme, host and port, planned once per
// batch on a thread of its own: its name lookup must not hold up the thread
// that drives the batch, and many exchanges naming the same host share one
// lookup. Its fields are the batch thread's, except `result`, which the
// lookup thread fills in before it says so through Signals.
struct SharedLookup {
  std::thread thread;
  std::optional<Result<Route>> result;  // once over
  bool over = false;                    // the batch thread has taken the result
  std::vector<Exchange*> waiters;
};

// What an exchange needs from the batch that drives it.
struct Driver {
  Transport* transport = nullptr;  // null when none could be had
  Error transport_error;
  std::shared_ptr<Signals> signals;
  std::vector<Exchange*>* ready = nullptr;
  bool alone = false;  // the only exchange of its batch
  size_t hops = 0;     // hops started and not yet ended
  // Starts or joins the lookup of the route for the exchange's hop.
  std::function<void(Exchange*)> look_up;
};

// One request through all its hops, as a state machine that a Batch drives:
// plan the hop's route (kPlan, or kLookup while a name is looked up), run
// the hop (kTransfer, then kHopEnded once the transport reported its end),
// then either follow a redirect (back to kPlan) or finish. Used by the
// batch's thread only; the transport's events arrive on it.
class Exchange final : public HopEvents {
 public:
  enum class Step { kPlan, kLookup, kTransfer, kHopEnded, kFinished };

  Exchange(Duration timeout, const Context& ctx, Request req,
           std::function<void(Result<Response>)> done)
      : timeout_(timeout), ctx_(ctx), req_(std::move(req)), done_(std::move(done)) {}

  ~Exchange() override {
    hop_.reset();
    registration_ = CancelRegistration();
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Step step() const { return step_; }
  std::optional<TimePoint> limit() const { return limit_; }
  const HopPlan& plan() const { return plan_; }
  // The key of the route of this hop: hops to the same scheme, host and
  // port take the same route.
  std::string RouteKey() const {
    return plan_.url.scheme + "://" + plan_.url.host + ":" + plan_.url.port;
  }

  // Checks what needs no network, in the order a request is formed, and
  // gets ready for the first hop; an exchange that cannot start finishes.
  void Begin(Driver* driver) {
    driver_ = driver;
    if (!IsToken(req_.method)) return Finish(Error::New("invalid method " + Quote(req_.method)));
    auto parsed = ParseURL(req_.url);
    if (!parsed.ok()) return Finish(parsed.error());
    plan_.method = req_.method;
    plan_.url = std::move(parsed.value());
    plan_.wire_url = WireURL(plan_.url);
    plan_.send_body = static_cast<bool>(req_.body);
    plan_.headers = req_.headers;
    original_ = plan_.url;

    if (plan_.url.scheme != "http" && plan_.url.scheme != "https") {
      return Fail("unsupported protocol scheme " + Quote(plan_.url.scheme));
    }
    for (const Header& hd : req_.headers) {
      if (!IsToken(hd.name)) return Fail("invalid header field name " + Quote(hd.name));
      // The value itself is not shown: it may be a secret.
      if (!ValidHeaderValue(hd.value)) {
        return Fail("invalid header field value for " + Quote(hd.name));
      }
    }
    if (Error err = ctx_.Err()) return Finish(Error::Wrap(Prefix() + "%w", err));
    if (!driver->transport) return Fail(driver->transport_error.Text());
    // The overall time limit, fixed now for connect, every hop and the body.
    if (timeout_ > Duration::zero()) {
      const TimePoint start = SteadyClock::now();
      if (timeout_ < TimePoint::max() - start) {
        limit_ = start + std::chrono::duration_cast<SteadyClock::duration>(timeout_);
      }
    }
    std::weak_ptr<Signals> weak = driver->signals;
    registration_ = ctx_.OnCancel([weak, this] {
      if (auto s = weak.lock()) {
        std::lock_guard lock(s->mu);
        s->ended.push_back(this);
        s->Notify();
      }
    });
    cap_ = req_.body_limit == SIZE_MAX ? SIZE_MAX : req_.body_limit + 1;
    StartHop();
  }

  // kPlan: plans the hop's route and starts it. A lone exchange looks names
  // up here; in a batch a lookup runs on a thread of the batch (kLookup).
  void Plan() {
    if (driver_->alone) {
      // Name lookups end with the context or the time limit, whichever is
      // first.
      CancelableContext lookup = limit_ ? WithDeadline(ctx_, *limit_) : WithCancel(ctx_);
      Result<std::optional<Route>> planned = PlanRoute(&lookup.ctx, plan_.wire_url);
      if (!planned.ok()) return Routed(planned.error(), lookup.ctx.Err());
      if (!*planned) return Routed(Error::New("no route"), Error());
      return Routed(std::move(**planned), Error());
    }
    Result<std::optional<Route>> planned = PlanRoute(nullptr, plan_.wire_url);
    if (!planned.ok()) return Routed(planned.error(), Error());
    if (*planned) return Routed(std::move(**planned), Error());
    step_ = Step::kLookup;
    driver_->look_up(this);
  }

  // kLookup: the shared lookup of this hop's route is over.
  void LookedUp(const Result<Route>& route) { Routed(route, Error()); }

  // kLookup or kTransfer: ends the exchange if its context has ended.
  void CheckContext() {
    if (step_ != Step::kLookup && step_ != Step::kTransfer) return;
    if (Error err = ctx_.Err()) End(Ending::kContext, err);
  }

  // kLookup or kTransfer: ends the exchange if its time limit has passed.
  void CheckLimit(TimePoint now) {
    if (step_ != Step::kLookup && step_ != Step::kTransfer) return;
    if (limit_ && now >= *limit_) End(Ending::kTimeLimit, Error());
  }

  // kHopEnded: the hop is over; finishes, or follows a redirect.
  void HopEnded() {
    hop_.reset();
    if (!head_done_) {
      if (!hop_failure_) return Fail("no reply");
      return Fail(hop_failure_.Text());
    }
    if (!redirect_) {
      if (sink_error_) {
        resp_.body_error = sink_error_;
      } else if (hop_failure_ && !too_large_ && !body_refused_) {
        resp_.body_error = hop_failure_;
      }
      return Deliver();
    }
    FollowRedirect();
  }

  // The transport's events for the hop in flight.
  bool OnHead(int status, std::vector<std::pair<std::string, std::string>> headers) override {
    head_done_ = true;
    status_ = status;
    headers_ = std::move(headers);
    const std::string* loc = FirstHeader("Location");
    redirect_ = IsRedirectStatus(status) && loc != nullptr && !loc->empty();
    if (!redirect_ && req_.accept_body && !req_.accept_body(status)) {
      body_refused_ = true;
      return false;
    }
    return true;
  }

  bool OnBody(std::string_view chunk) override {
    if (redirect_) {
      skipped_ += chunk.size();
      return skipped_ <= kMaxSkippedRedirectBody;
    }
    const size_t take = std::min(chunk.size(), cap_ - delivered_);
    if (take > 0) {
      if (req_.body_sink) {
        if (Error err = req_.body_sink(chunk.substr(0, take))) {
          sink_error_ = std::move(err);
          return false;
        }
      } else {
        resp_.body.append(chunk.substr(0, take));
      }
      delivered_ += take;
    }
    if (delivered_ >= cap_) {
      // One byte beyond the limit has been read: that is enough to know.
      too_large_ = true;
      return false;
    }
    return true;
  }

  void OnEnd(Error failure) override {
    --driver_->hops;
    hop_failure_ = std::move(failure);
    step_ = Step::kHopEnded;
    driver_->ready->push_back(this);
  }

 private:
  enum class Ending { kContext, kTimeLimit };

  std::string Prefix() const { return ErrorPrefix(plan_.method, plan_.url); }
  void Fail(std::string_view why) { Finish(Error::New(Prefix() + std::string(why))); }

  void Finish(Result<Response> result) {
    if (step_ == Step::kTransfer) --driver_->hops;
    step_ = Step::kFinished;
    hop_.reset();
    registration_ = CancelRegistration();
    auto done = std::move(done_);
    done(std::move(result));
  }

  void Deliver() {
    resp_.status = status_;
    resp_.reason = std::string(ReasonPhrase(status_));
    resp_.headers = std::move(headers_);
    resp_.too_large = too_large_;
    resp_.final_url = plan_.url.String();
    Finish(std::move(resp_));
  }

  bool FinalHeadersDone() const { return head_done_ && !redirect_; }

  const std::string* FirstHeader(std::string_view name) const {
    for (const auto& [n, v] : headers_) {
      if (EqualFoldAscii(n, name)) return &v;
    }
    return nullptr;
  }

  // The context or the time limit ended the exchange before its hop did.
  void End(Ending ending, const Error& ctx_err) {
    hop_.reset();
    if (ending == Ending::kContext) {
      if (FinalHeadersDone() && step_ == Step::kTransfer) {
        resp_.body_error = ctx_err;
        return Deliver();
      }
      return Finish(Error::Wrap(Prefix() + "%w", ctx_err));
    }
    if (FinalHeadersDone() && step_ == Step::kTransfer) {
      resp_.body_error = Error::New("request timed out after " + FormatDuration(timeout_) +
                                    " while reading the body");
      return Deliver();
    }
    return Fail("request timed out after " + FormatDuration(timeout_));
  }

  // The route of the hop is known (or could not be); `lookup_end` is the
  // error of the context the lookup ran under, if it ended.
  void Routed(const Result<Route>& route, const Error& lookup_end) {
    if (!route.ok()) {
      if (Error err = ctx_.Err()) return Finish(Error::Wrap(Prefix() + "%w", err));
      if (lookup_end || (limit_ && SteadyClock::now() >= *limit_)) {
        return Fail("request timed out after " + FormatDuration(timeout_));
      }
      return Finish(Error::Wrap(Prefix() + "%w", route.error()));
    }
    HopRequest hop;
    hop.method = plan_.method;
    hop.url = plan_.wire_url;
    hop.headers = plan_.headers;
    hop.body = plan_.send_body && req_.body ? req_.body.get() : nullptr;
    hop.proxy = route->proxy;
    hop.resolve = route->resolve;
    hop.receive_buffer = req_.receive_buffer;
    hop.tls_setup = req_.tls_setup ? &req_.tls_setup : nullptr;
    // A lone exchange keeps its connection for a redirect to the same
    // origin. In a batch every hop closes its own: no exchange takes over
    // another's connection, and finished ones hold none open while the
    // others run.
    hop.keep_connection = driver_->alone;
    // The context or the time limit may have ended while the route was
    // planned.
    if (Error err = ctx_.Err()) return Finish(Error::Wrap(Prefix() + "%w", err));
    if (limit_ && SteadyClock::now() >= *limit_) {
      return Fail("request timed out after " + FormatDuration(timeout_));
    }
    step_ = Step::kTransfer;
    ++driver_->hops;
    hop_ = driver_->transport->Start(hop, this);
  }

  // A redirect to follow (its body, if any, was skipped).
  void FollowRedirect() {
    if (redirects_ >= kMaxRedirects) return Fail("stopped after 10 redirects");
    ++redirects_;
    const std::string prefix = Prefix();  // of the hop that is redirected
    if (Error err = NextHop(plan_, status_, *FirstHeader("Location"), req_, original_,
                            &body_dropped_)) {
      return Finish(Error::Wrap(prefix + "%w", err));
    }
    StartHop();
  }

  void StartHop() {
    status_ = 0;
    headers_.clear();
    head_done_ = false;
    redirect_ = false;
    skipped_ = 0;
    hop_failure_ = Error();
    step_ = Step::kPlan;
    driver_->ready->push_back(this);
  }

  const Duration timeout_;
  const Context ctx_;
  const Request req_;
  std::function<void(Result<Response>)> done_;
  Driver* driver_ = nullptr;
  Step step_ = Step::kFinished;

  HopPlan plan_;
  URL original_;
  bool body_dropped_ = false;  // by a 301, 302 or 303 on the way
  int redirects_ = 0;
  std::optional<TimePoint> limit_;

  // This hop's reply head, and how it ended.
  std::unique_ptr<Hop> hop_;
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool head_done_ = false;
  bool redirect_ = false;  // a redirect that will be followed: skip its body
  size_t skipped_ = 0;
  Error hop_failure_;

  // The final reply's body.
  Response resp_;
  size_t cap_ = 0;  // body_limit + 1, saturated
  size_t delivered_ = 0;
  bool too_large_ = false;
  bool body_refused_ = false;  // accept_body said no at the final head
  Error sink_error_;

  CancelRegistration registration_;
};

}  // namespace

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

  Result<std::unique_ptr<Transport>> made = NewTransport();
  std::unique_ptr<Transport> transport;
  Driver driver;
  if (made.ok()) {
    transport = std::move(*made);
    driver.transport = transport.get();
  } else {
    driver.transport_error = made.error();
  }
  auto signals = std::make_shared<Signals>();
  signals->transport = transport.get();
  std::vector<Exchange*> ready;
  ready.reserve(exchanges.size());
  driver.signals = signals;
  driver.ready = &ready;
  // A lone exchange looks names up on this thread, as a plain call would;
  // in a batch one slow lookup must not hold up the others.
  driver.alone = exchanges.size() == 1;

  // The lookups of this batch by route key, and the context they run under:
  // it ends with the batch, so that joining their threads is short.
  std::map<std::string, std::unique_ptr<SharedLookup>> lookups;
  CancelableContext lookup_ctx = WithCancel(Context::Background());
  driver.look_up = [&lookups, &lookup_ctx, &signals](Exchange* ex) {
    std::unique_ptr<SharedLookup>& slot = lookups[ex->RouteKey()];
    if (slot && slot->over) return ex->LookedUp(*slot->result);
    if (!slot) {
      slot = std::make_unique<SharedLookup>();
      SharedLookup* lookup = slot.get();
      std::weak_ptr<Signals> weak = signals;
      lookup->thread = std::thread([lookup, weak, ctx = lookup_ctx.ctx,
                                    url = ex->plan().wire_url] {
        Result<std::optional<Route>> r = PlanRoute(&ctx, url);
        Result<Route> route = r.ok() ? Result<Route>(std::move(**r)) : Result<Route>(r.error());
        if (auto s = weak.lock()) {
          std::lock_guard lock(s->mu);
          lookup->result.emplace(std::move(route));
          s->looked_up.push_back(lookup);
          s->Notify();
        }
      });
    }
    slot->waiters.push_back(ex);
  };

  // The time limits, earliest on top; an entry whose exchange has moved on
  // is dropped when it comes up.
  using Limit = std::pair<TimePoint, Exchange*>;
  std::vector<Limit> limits;
  auto later = [](const Limit& a, const Limit& b) { return a.first > b.first; };

  size_t active = 0;
  for (auto& ex : exchanges) {
    ex->Begin(&driver);
    if (ex->step() == Step::kFinished) continue;
    ++active;
    if (ex->limit()) limits.emplace_back(*ex->limit(), ex.get());
  }
  std::make_heap(limits.begin(), limits.end(), later);

  std::vector<Exchange*> ended;
  std::vector<SharedLookup*> looked_up;
  std::vector<Exchange*> turn;
  while (active > 0) {
    // Whatever changed since the last turn, in the order it happened; what
    // it changes in turn waits for the next.
    turn.swap(ready);
    ready.clear();
    for (Exchange* ex : turn) {
      if (ex->step() == Step::kPlan) {
        ex->Plan();
      } else if (ex->step() == Step::kHopEnded) {
        ex->HopEnded();
      }
      if (ex->step() == Step::kFinished) --active;
    }
    turn.clear();
    if (active == 0) break;
    if (!ready.empty()) continue;

    std::optional<TimePoint> until;
    while (!limits.empty()) {
      Exchange* ex = limits.front().second;
      if (ex->step() == Step::kFinished) {
        std::pop_heap(limits.begin(), limits.end(), later);
        limits.pop_back();
        continue;
      }
      until = limits.front().first;
      break;
    }

    if (driver.hops > 0) {
      transport->Drive(until);
    } else {
      // No hop in flight, and Drive would return at once: wait here for a
      // context, a lookup or the earliest time limit.
      std::unique_lock lock(signals->mu);
      auto woken = [&signals] { return signals->pending; };
      if (until) {
        signals->cv.wait_until(lock, *until, woken);
      } else {
        signals->cv.wait_for(lock, std::chrono::seconds(1), woken);
      }
    }
    {
      std::lock_guard lock(signals->mu);
      ended.swap(signals->ended);
      looked_up.swap(signals->looked_up);
      signals->pending = false;
    }
    // What has already arrived counts before a context's end: a reply head
    // that is in makes the end a body error.
    if (!ended.empty() && driver.hops > 0) transport->Drive(SteadyClock::now());
    for (Exchange* ex : ended) {
      const bool was_active = ex->step() != Step::kFinished;
      ex->CheckContext();
      if (was_active && ex->step() == Step::kFinished) --active;
    }
    ended.clear();
    for (SharedLookup* lookup : looked_up) {
      lookup->over = true;
      std::vector<Exchange*> waiters = std::move(lookup->waiters);
      for (Exchange* ex : waiters) {
        if (ex->step() != Step::kLookup) continue;
        ex->LookedUp(*lookup->result);
        if (ex->step() == Step::kFinished) --active;
      }
    }
    looked_up.clear();
    const TimePoint now = SteadyClock::now();
    while (!limits.empty() && limits.front().first <= now) {
      Exchange* ex = limits.front().second;
      std::pop_heap(limits.begin(), limits.end(), later);
      limits.pop_back();
      const bool was_active = ex->step() != Step::kFinished;
      ex->CheckLimit(now);
      if (was_active && ex->step() == Step::kFinished) --active;
    }
  }

  {
    std::lock_guard lock(signals->mu);
    signals->transport = nullptr;
  }
  exchanges.clear();
  lookup_ctx.cancel();
  for (auto& [key, lookup] : lookups) lookup->thread.join();
}

}  // namespace base::http
