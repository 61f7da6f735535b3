// quilla: the client library of the notification service.
//
//   auto client = quilla::NewClient(key, {quilla::WithBaseURL(url)});
//   if (!client.ok()) ...;
//   auto res = client->Send(ctx, quilla::Message{"1234567890", "title", "body"});
//
// A Client is immutable once built and may be used from several threads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/http.h"
#include "quilla/errors.h"

namespace quilla {

using base::Context;
using base::Duration;
using base::Error;
using base::Result;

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

// Structured metadata: a map from text to any JSON value. Empty means none.
using Metadata = std::map<std::string, nlohmann::json>;

struct Message {
  std::string RecipientAccount;  // ten digits, the first not 0
  std::string Title;             // 1..200 characters after trimming
  std::string Body;              // 1..10000 characters after trimming
  quilla::Level Level;           // empty or one of the four levels
  quilla::Metadata Metadata;     // at most 64 KiB as compact JSON
};

struct SendResult {
  std::string MessageID;
  bool Duplicate = false;      // the service had this idempotency key already
  std::string IdempotencyKey;  // the key that was sent
};

struct HealthResult {
  std::string Status;
};

class Client;

// A construction option; its checks run when NewClient applies it.
using ClientOption = std::function<Error(Client&)>;

// Per-call settings of one Send.
struct sendConfig {
  std::string idempotencyKey;
};
using SendOption = std::function<Error(sendConfig&)>;

ClientOption WithBaseURL(std::string url);
ClientOption WithHTTPClient(std::shared_ptr<const base::http::Client> client);
ClientOption WithMaxRetries(int64_t retries);
ClientOption WithUserAgent(std::string userAgent);
SendOption WithIdempotencyKey(std::string key);

// Builds a client: defaults, then the options in order (null ones skipped;
// the first error ends construction), then the key check.
Result<Client> NewClient(std::string_view apiKey, const std::vector<ClientOption>& options = {});

// Extra request headers: name to one value.
using Headers = std::vector<std::pair<std::string, std::string>>;

class Client {
 public:
  // Validates, sends and decodes one message. The same idempotency key is
  // sent on every retry of the call.
  Result<SendResult> Send(const Context& ctx, Message msg,
                          const std::vector<SendOption>& options = {}) const;
  // Reads the service's status; needs no API key.
  Result<HealthResult> Health(const Context& ctx) const;

  // The checks of Send, in order; the first failure decides. When
  // encodedMetadata is given it receives the metadata's compact JSON form.
  Error validateMessage(const Message& msg, std::string* encodedMetadata = nullptr) const;

  // The transport: forms the URL from the base URL, sets the common headers,
  // retries 429/5xx replies and transport failures, limits the reply to
  // 1 MiB, and turns a non-2xx reply into an APIError. (`do` is a keyword.)
  Result<std::string> do_(const Context& ctx, std::string_view method, std::string_view path,
                          const Headers* extraHeaders,
                          std::shared_ptr<const std::string> body) const;
  // The delay before the attempt after `attempt` (zero-based): the base
  // delay doubled per attempt, at most 5 s.
  Duration backoff(int64_t attempt) const;

  const std::string& baseURL() const { return baseURL_; }
  const std::string& apiKey() const { return apiKey_; }
  int64_t maxRetries() const { return maxRetries_; }
  const std::string& userAgent() const { return userAgent_; }
  const std::shared_ptr<const base::http::Client>& httpClient() const { return httpClient_; }

 private:
  friend Result<Client> NewClient(std::string_view, const std::vector<ClientOption>&);
  friend ClientOption WithBaseURL(std::string);
  friend ClientOption WithHTTPClient(std::shared_ptr<const base::http::Client>);
  friend ClientOption WithMaxRetries(int64_t);
  friend ClientOption WithUserAgent(std::string);
  Client() = default;

  std::string baseURL_;  // absolute, path without trailing '/'
  std::string apiKey_;
  std::shared_ptr<const base::http::Client> httpClient_;
  int64_t maxRetries_ = 3;
  Duration retryBaseDelay_ = 250 * base::kMillisecond;
  std::string userAgent_ = "vessrin/0.4.0";
};

// Waits for delay or the end of ctx; a delay of zero or less returns at once.
Error waitForRetry(const Context& ctx, Duration delay);
// Builds the APIError of a non-2xx reply.
APIError decodeAPIError(const base::http::Response& reply);
// The wait a Retry-After value asks for: whole seconds or an HTTP date;
// 0 for an absent, unusable or past value.
Duration parseRetryAfter(std::string_view text, base::WallTime now = base::WallClock::now());
// "vessrin-" and 32 hexadecimal digits from the secure random source.
Result<std::string> newIdempotencyKey();

// The reply decoders, exposed for tests and fuzzing.
Result<SendResult> decodeSendResponse(std::string_view body);
Result<HealthResult> decodeHealthResponse(std::string_view body);

}  // namespace quilla
