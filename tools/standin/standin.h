// A local stand-in for the notification service, for tests and manual runs.
//
// It answers the service's two calls on loopback the way the service does:
//   GET  /healthz              -> 200 {"status":"ok"}
//   POST /ingest/v1/messages   -> checks X-API-Key, X-Idempotency-Key and the
//                                 message, and answers
//                                 {"data":{"message_id":"...","duplicate":...}}
// Every reply carries an X-Request-ID header and Content-Type
// application/json; failures use the service's error reply
// {"error":{"code":"...","message":"..."}}.
//
// Tests can script the next replies (statuses, headers, delays, a connection
// dropped in the middle of the body) and read back every request received.
#ifndef PEMBLET_TOOLS_STANDIN_STANDIN_H_
#define PEMBLET_TOOLS_STANDIN_STANDIN_H_

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

// The live-key prefix this build was configured with.
std::string DefaultKeyPrefix();

// One scripted reply.
struct Reply {
  int status = 200;
  // Sent byte for byte, whatever its size (no compression, no re-encoding).
  std::string body;
  // Extra headers, e.g. {"Retry-After", "2"}. A Content-Type or X-Request-ID
  // given here replaces the stand-in's own.
  std::vector<std::pair<std::string, std::string>> headers;
  // Wait this long before answering; the wait ends early when the server
  // stops.
  std::chrono::milliseconds delay{0};
  // Announce the full Content-Length (at least 1), send only the first half
  // of the body and close the connection.
  bool drop = false;
};

// One request as received.
struct Request {
  std::string method;
  std::string path;  // the request target, query included
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::steady_clock::time_point received;

  // The first value of the header `name`, compared without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
};

// Whether `host` names the loopback interface: "localhost", "::1" or an
// IPv4 address in 127.0.0.0/8. The stand-in serves nothing else.
bool IsLoopbackHost(std::string_view host);

class Server {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: an ephemeral port
    // Accepted messages are written here, one compact JSON line each, and
    // flushed; nullptr: not written anywhere.
    std::ostream* messages = nullptr;
    std::string key_prefix = DefaultKeyPrefix();
    // Serve HTTPS with this certificate chain and key (PEM files) instead
    // of plain HTTP.
    std::string cert_file;
    std::string key_file;
    // Plain files: a GET or HEAD whose path begins with the prefix (e.g.
    // "/downloads/pemblet/latest/") is answered with the file of that name
    // in the folder, or 404; names with "/" are not served. Scripted replies
    // still come first, and such requests are recorded like any other.
    std::vector<std::pair<std::string, std::string>> files;  // prefix -> folder
  };

  // Binds and starts serving on a thread of its own; the server accepts
  // connections once the constructor returns. When the host is not a
  // loopback host or binding fails, Ok() is false and BindError() tells why.
  Server();
  explicit Server(Options options);
  ~Server();  // stops and joins

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool Ok() const;
  const std::string& BindError() const;

  int Port() const;
  std::string URL() const;  // e.g. "http://127.0.0.1:PORT" ("https://" with TLS)

  // The next requests (to any path) get these replies, in order; after them
  // the default behaviour resumes. Appends to what is still queued.
  void Script(std::vector<Reply> replies);
  // Every request received so far, in order of arrival.
  std::vector<Request> Requests() const;
  // The accepted (not duplicate) messages so far, each the JSON line that
  // was written to the output stream, without its line feed.
  std::vector<std::string> Messages() const;
  // Blocks until at least `count` requests have arrived or `limit` passes;
  // returns whether they arrived.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds limit) const;

  // Stops serving: ends scripted delays in progress, closes the listener and
  // joins the worker threads. Safe to call more than once.
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace standin

#endif  // PEMBLET_TOOLS_STANDIN_STANDIN_H_
