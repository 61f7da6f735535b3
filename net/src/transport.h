// One hop of an HTTP exchange, as the system's HTTP facility carries it:
// one request sent, the reply's head and body received, no redirect
// followed. Everything above a hop (redirects, the header rules, the overall
// time limit of a request, the reply limits, route planning and error texts'
// prefixes) is the exchange's own code and shared by every transport; a
// transport only moves bytes. libcurl's multi interface implements it on
// POSIX systems, WinHTTP's asynchronous mode on Windows.
// Private to net.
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
#include "base/error.h"
#include "net/http.h"

namespace base::http::internal {

// What one hop sends and how it connects.
struct HopRequest {
  std::string method;
  // The absolute http or https URL as it goes on the wire (WireURL): no
  // fragment, every byte that may not appear in a request target escaped.
  std::string url;
  // Sent as given, in order. Host, Content-Length and the connection's own
  // headers are the transport's.
  std::vector<Header> headers;
  const std::string* body = nullptr;  // null: no body
  // Empty: a direct connection. Otherwise the proxy's URL as proxy choice
  // gives it (http://, https://, socks4a://, socks5h://..., credentials
  // included).
  std::string proxy;
  // "host:port:addr,addr" for each name the connection needs, looked up by
  // the exchange. A transport that can connect to given addresses uses
  // them; one that cannot looks the names up again itself.
  std::vector<std::string> resolve;
  // Receive buffer in bytes; 0 keeps the transport's default.
  long receive_buffer = 0;
  // Called with the TLS library's context of each new https connection
  // where the transport has one (OpenSSL's SSL_CTX*); on Windows, with the
  // ServerCertificate* of each https hop (net/winhttp_certificate.h) once
  // the system has verified it. May be null.
  const std::function<void(void* tls_context)>* tls_setup = nullptr;
  // Without it the connection is closed when the hop ends.
  bool keep_connection = false;
};

// What a hop reports. Called on the thread that drives the transport, from
// inside Transport::Drive, never after the hop was ended by its owner.
class HopEvents {
 public:
  virtual ~HopEvents() = default;
  // The reply's final head (interim 1xx replies are not reported): its
  // status and its header fields as received. Returning false ends the hop
  // here; the body is neither read nor waited for, and OnEnd follows with
  // no failure.
  virtual bool OnHead(int status, std::vector<std::pair<std::string, std::string>> headers) = 0;
  // The next piece of the body. Returning false stops reading; OnEnd
  // follows with no failure.
  virtual bool OnBody(std::string_view chunk) = 0;
  // Called once, last: an empty error when the hop ran to its end or was
  // stopped by the calls above, otherwise what failed, in the transport's
  // words without any prefix ("Failed to connect to ... : Connection
  // refused"), before or after the head.
  virtual void OnEnd(Error failure) = 0;
};

// A hop in flight. Destroying it ends the hop at once, with no further call
// of its events.
class Hop {
 public:
  virtual ~Hop() = default;
};

// The hops of one batch. Not safe across threads, except Wake: one thread
// starts hops and drives them, and their events run on it.
class Transport {
 public:
  virtual ~Transport() = default;
  // Starts a hop whose events go to *events (which outlives the Hop). A hop
  // that cannot start still returns a Hop and reports OnEnd from Drive.
  virtual std::unique_ptr<Hop> Start(const HopRequest& request, HopEvents* events) = 0;
  // Delivers what has happened and waits for more, until something did,
  // `until` has passed, or Wake was called. Returns at once when no hop is
  // in flight.
  virtual void Drive(std::optional<TimePoint> until) = 0;
  // Safe from any thread, also while Drive waits: makes it return soon.
  virtual void Wake() = 0;
};

// The platform's transport, or an error saying why it cannot run.
Result<std::unique_ptr<Transport>> NewTransport();

}  // namespace base::http::internal
