// quilla: the client library of the notification service.
//
//   auto client = quilla::NewClient(key, {quilla::WithBaseURL(url)});
//   if (!client.ok()) ...;
//   auto res = client->Send(quilla::Context::Background(),
//                           quilla::Message{"1234567890", "title", "body", "", {}});
//
// Everything the library's interface uses is declared under quilla/: its
// own errors (errors.h), cancellation contexts (context.h) and JSON values
// (json.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quilla/context.h"
#include "quilla/errors.h"
#include "quilla/json.h"

namespace quilla {

// The build's default service origin (scheme and host, no path).
std::string_view DefaultServiceOrigin();
// The fixed prefix of every live API key.
std::string_view LiveKeyPrefix();

// A message level: "info", "success", "warning" or "error"; empty means info.
using Level = std::string;
inline constexpr std::string_view LevelInfo = "info";
inline constexpr std::string_view LevelSuccess = "success";
inline constexpr std::string_view LevelWarning = "warning";
inline constexpr std::string_view LevelError = "error";

// One notification. A plain value.
struct Message {
  std::string RecipientAccount;  // ten digits, the first not 0
  std::string Title;             // 1..200 characters after trimming
  std::string Body;              // 1..10000 characters after trimming
  quilla::Level Level;           // empty or one of the four levels
  quilla::Metadata Metadata;     // at most 64 KiB as compact JSON
};

// What Send returns. A plain value.
struct SendResult {
  std::string MessageID;
  bool Duplicate = false;      // the service had this idempotency key already
  std::string IdempotencyKey;  // the key that was sent
};

// What Health returns. A plain value.
struct HealthResult {
  std::string Status;
};

namespace internal {
struct Access;
struct HTTPClientNode;
}  // namespace internal

// The HTTP client that performs a Client's requests: TLS against the
// system's trusted roots, proxies from the usual environment variables, at
// most ten redirects. Immutable; one HTTPClient may serve several Clients
// and threads at once.
class HTTPClient {
 public:
  // timeout: the overall limit of one request, covering connecting,
  // redirects and reading the reply; zero or less means none.
  explicit HTTPClient(Duration timeout);
  Duration Timeout() const;

 private:
  friend struct internal::Access;
  std::shared_ptr<const internal::HTTPClientNode> node_;
};

class Client;
// The settings behind a client, and the per-call settings of one Send: the
// library's own, changed only through the options below.
struct ClientState;
struct sendConfig;

// A construction option; its checks run when NewClient applies it.
using ClientOption = std::function<Error(ClientState&)>;
// A per-call option of Send.
using SendOption = std::function<Error(sendConfig&)>;

ClientOption WithBaseURL(std::string url);
// The client is shared, not copied.
ClientOption WithHTTPClient(std::shared_ptr<const HTTPClient> client);
ClientOption WithMaxRetries(int64_t retries);
ClientOption WithUserAgent(std::string userAgent);
SendOption WithIdempotencyKey(std::string key);

// Builds a client: defaults, then the options in order (null ones skipped;
// the first error ends construction), then the key check.
Result<Client> NewClient(std::string_view apiKey, const std::vector<ClientOption>& options = {});

// A handle on the service. Immutable once built and cheap to copy (copies
// share the settings); one Client may be used from several threads at once.
class Client {
 public:
  // Validates, sends and decodes one message. The same idempotency key is
  // sent on every retry of the call.
  Result<SendResult> Send(const Context& ctx, Message msg,
                          const std::vector<SendOption>& options = {}) const;
  // Reads the service's status; needs no API key.
  Result<HealthResult> Health(const Context& ctx) const;

 private:
  friend struct ClientState;
  explicit Client(std::shared_ptr<const ClientState> state) : state_(std::move(state)) {}
  std::shared_ptr<const ClientState> state_;  // shared by copies, never changed
};

}  // namespace quilla
