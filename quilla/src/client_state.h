// The library's internals: the settings behind a Client, its transport and
// retry helpers, and the reply decoders. They work in base's terms (errors,
// contexts, the HTTP client); the public calls convert at their edge.
// Private to the library; its own tests, fuzzers and benchmarks include it,
// nothing else does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "net/http.h"
#include "quilla/client.h"
#include "quilla/errors.h"

namespace quilla {

// Extra request headers: name to one value.
using Headers = std::vector<std::pair<std::string, std::string>>;

// What a Client is built from. Options fill it in while NewClient runs;
// afterwards it is shared by every copy of the client and only read, so it
// is safe to use from several threads.
struct ClientState {
  std::string baseURL;  // absolute, path without trailing '/'
  std::string apiKey;
  std::shared_ptr<const HTTPClient> httpClient;
  int64_t maxRetries = 3;
  Duration retryBaseDelay = 250 * base::kMillisecond;
  std::string userAgent = "vessrin/0.4.0";

  // The state of a built client.
  static const ClientState& Of(const Client& c) { return *c.state_; }
  // A client over this state.
  static Client Build(std::shared_ptr<const ClientState> state) {
    return Client(std::move(state));
  }

  // Send and Health in base's terms.
  base::Result<SendResult> send(const base::Context& ctx, Message msg,
                                const std::vector<SendOption>& options) const;
  base::Result<HealthResult> health(const base::Context& ctx) const;

  // The checks of Send, in order; the first failure decides. When
  // encodedMetadata is given it receives the metadata's compact JSON form.
  base::Error validateMessage(const Message& msg, std::string* encodedMetadata = nullptr) const;

  // The transport: forms the URL from the base URL, sets the common headers,
  // retries 429/5xx replies and transport failures, limits the reply to
  // 1 MiB, and turns a non-2xx reply into an APIError. (`do` is a keyword.)
  base::Result<std::string> do_(const base::Context& ctx, std::string_view method,
                                std::string_view path, const Headers* extraHeaders,
                                std::shared_ptr<const std::string> body) const;
  // The delay before the attempt after `attempt` (zero-based): the base
  // delay doubled per attempt, at most 5 s.
  Duration backoff(int64_t attempt) const;
};

// Per-call settings of one Send.
struct sendConfig {
  std::string idempotencyKey;
};

// Waits for delay or the end of ctx; a delay of zero or less returns at once.
base::Error waitForRetry(const base::Context& ctx, Duration delay);
// Builds the APIError of a non-2xx reply.
APIError decodeAPIError(const base::http::Response& reply);
// The wait a Retry-After value asks for: whole seconds or an HTTP date;
// 0 for an absent, unusable or past value.
Duration parseRetryAfter(std::string_view text, base::WallTime now = base::WallClock::now());
// "vessrin-" and 32 hexadecimal digits from the secure random source.
base::Result<std::string> newIdempotencyKey();

// The reply decoders.
base::Result<SendResult> decodeSendResponse(std::string_view body);
base::Result<HealthResult> decodeHealthResponse(std::string_view body);

// Appends v in compact JSON (sorted members, escaped texts, numbers in
// ECMAScript's form). `depth` counts the arrays and objects that enclose v
// in the whole document; nesting beyond base::json::kMaxDepth, NaN and
// infinities are errors.
base::Error AppendJSON(std::string& out, const JSONValue& v, size_t depth);

// The metadata object exactly as a request carries it: members sorted by
// name, each value by AppendJSON at the depth it has in the request body.
base::Result<std::string> EncodeMetadata(const Metadata& md);

}  // namespace quilla
