// The HTTP client, over the system's HTTP transport (libcurl on POSIX
// systems).
//
// One overall time limit per request covers connecting, redirects and the
// body. Redirects are followed (at most ten); a POST answered by 301, 302 or
// 303 continues as a GET without body, 307 and 308 keep method and body.
// Headers marked sensitive are dropped when a redirect leaves the original
// origin (scheme, host and port). Proxies come from the usual environment
// variables; certificates are verified against the system's trusted roots,
// or against SSL_CERT_FILE / SSL_CERT_DIR when set. Ending the request's
// context aborts the exchange at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"

namespace base::http {

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;  // dropped on a redirect to another origin
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // Absent: no body. Shared so that every attempt re-reads the same bytes.
  std::shared_ptr<const std::string> body;
  // Reply bodies are read up to body_limit + 1 bytes, then reading stops and
  // Response::too_large is set.
  size_t body_limit = 1 << 20;
  // When set, reply body bytes go here instead of into Response::body; the
  // limit still applies. Returning an error aborts the exchange with it.
  std::function<Error(std::string_view chunk)> body_sink;
  // When set, called once with the final reply's status as soon as its
  // head has arrived (redirects that are followed are not asked about);
  // returning false ends the exchange there: the body is neither read nor
  // waited for and the connection is dropped (the Response then has the
  // status, the headers and an empty body, and no body_error). A caller that
  // judges the status alone returns false for every status.
  std::function<bool(int status)> accept_body;
  // libcurl's receive buffer for this exchange in bytes; 0 keeps its
  // default of 16 KiB. A caller that reads only the head may take the
  // smallest, 1024, which adds up where many requests run at once (a longer
  // header line or a skipped redirect body just takes more reads).
  long receive_buffer = 0;
  // When set, a request made over https refuses a redirect to http (the
  // request and its headers would travel in clear): Do returns an error
  // carrying an InsecureRedirect.
  bool keep_https = false;
  // When set, called with the TLS library's context (OpenSSL's SSL_CTX*)
  // of each new https connection before its handshake, so that the caller
  // can tighten what the handshake accepts. Not called where libcurl uses
  // another TLS library.
  std::function<void(void* tls_context)> tls_setup;
};

// The payload of the error for a redirect refused by Request::keep_https.
class InsecureRedirect : public ErrorPayload {
 public:
  explicit InsecureRedirect(std::string location) : location_(std::move(location)) {}
  std::string Text() const override;
  // The refused target, its password hidden.
  const std::string& Location() const { return location_; }

 private:
  std::string location_;
};

struct Response {
  int status = 0;
  std::string reason;  // the standard reason phrase for status
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;
  bool too_large = false;
  // Set when the status line and headers arrived but the body could not be
  // read to its end (connection dropped, time limit, sink error).
  Error body_error;
  std::string final_url;

  // First value of the named header, names compared without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
};

// The standard reason phrase ("Not Found"), or empty for an unknown status.
std::string_view ReasonPhrase(int status);
// "content-type" -> "Content-Type".
std::string CanonicalHeaderName(std::string_view name);
// Whether a header field value can be sent as it is: no control characters
// other than horizontal tab (a line feed would end the header).
bool ValidHeaderValue(std::string_view value);

class Client {
 public:
  // timeout: the overall limit per request; zero or less means none.
  explicit Client(Duration timeout = Duration::zero());
  Duration Timeout() const { return timeout_; }

  // Performs one exchange. An error means no reply arrived (connection,
  // TLS, time limit, too many redirects, or the context ended); its text is
  // `<METHOD> "<url>": <cause>` and, when the context ended, it wraps the
  // context's error. A reply whose body failed part way arrives as a
  // Response with body_error set. Safe to call from several threads.
  Result<Response> Do(const Context& ctx, const Request& req) const;

 private:
  Duration timeout_;
};

// Runs many exchanges at once on the thread that calls Run, over one
// transport (libcurl's multi handle driven by socket events on POSIX
// systems): an exchange waiting on its peer costs its transfer's state, not
// a thread, and a turn of the loop costs what happened, not the number of
// exchanges. Each exchange keeps its own context and its client's time
// limit, follows its own redirects and ends exactly as Client::Do would end
// it. A name that must be looked up is looked up on a short-lived thread,
// one per scheme, host and port of the batch, shared by every exchange that
// names them, so a slow resolver holds up no other exchange (a batch of one
// looks up on the calling thread, as Do does).
//
// Not safe across threads: one thread adds and runs; the `done` callbacks
// run on it, inside Run, one at a time.
class Batch {
 public:
  Batch();
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Adds an exchange under ctx with client's time limit. `done` is called
  // once, from Run, with what Client::Do would have returned.
  void Add(const Client& client, const Context& ctx, Request req,
           std::function<void(Result<Response>)> done);
  // Drives every exchange added so far to its end; returns once each one's
  // `done` has been called. An exchange added by a callback during Run waits
  // for the next Run; one never run is dropped without a call.
  void Run();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Sets up libcurl once; called by Client, safe to call from any thread.
void GlobalInit();

}  // namespace base::http
