// Client construction and its options.
#include "base/text.h"
#include "client_state.h"
#include "net/url.h"
#include "quilla/client.h"

namespace quilla {

using internal::Access;

// Each HTTPClient keeps its base::http::Client in a shared const node, so copies of the wrapper
// point at the same underlying client.
HTTPClient::HTTPClient(Duration timeout)
    : node_(std::make_shared<const internal::HTTPClientNode>(
          internal::HTTPClientNode{base::http::Client(timeout)})) {}

Duration HTTPClient::Timeout() const { return node_->client.Timeout(); }

ClientOption WithBaseURL(std::string url) {
  return [url = std::move(url)](ClientState& c) -> Error {
    base::Result<base::http::URL> parsed = base::http::ParseURL(base::TrimSpace(url));
    if (!parsed.ok() || parsed->host.empty() ||
        (parsed->scheme != "http" && parsed->scheme != "https")) {
      return Access::Wrap(Invalid("base URL", "must be an absolute HTTP or HTTPS URL"));
    }
    if (!parsed->query.empty() || !parsed->fragment.empty()) {
      return Access::Wrap(Invalid("base URL", "query parameters and fragments are not supported"));
    }
    base::http::URL u = std::move(*parsed);
    while (!u.path.empty() && u.path.back() == '/') u.path.pop_back();
    u.has_query = false;
    u.has_fragment = false;
    c.baseURL = u.String();
    return Error();
  };
}

ClientOption WithHTTPClient(std::shared_ptr<const HTTPClient> client) {
  return [client = std::move(client)](ClientState& c) -> Error {
    if (!client) return Access::Wrap(Invalid("HTTP client", "must not be nil"));
    c.httpClient = client;
    return Error();
  };
}

ClientOption WithMaxRetries(int64_t retries) {
  return [retries](ClientState& c) -> Error {
    // Both bounds are inclusive; 0 makes the transport stop after a single attempt.
    if (retries < 0 || retries > 10) {
      return Access::Wrap(Invalid("max retries", "must be between 0 and 10"));
    }
    c.maxRetries = retries;
    return Error();
  };
}

ClientOption WithUserAgent(std::string userAgent) {
  return [userAgent = std::move(userAgent)](ClientState& c) -> Error {
    std::string_view trimmed = base::TrimSpace(userAgent);
    if (trimmed.empty()) return Access::Wrap(Invalid("user agent", "must not be empty"));
    c.userAgent = std::string(trimmed);
    return Error();
  };
}

SendOption WithIdempotencyKey(std::string key) {
  return [key = std::move(key)](sendConfig& cfg) -> Error {
    std::string_view trimmed = base::TrimSpace(key);
    // The limit counts bytes of the trimmed key, not characters: 70 three-byte characters are 210
    // bytes and are refused.
    if (trimmed.empty() || trimmed.size() > 200) {
      return Access::Wrap(Invalid("idempotency key", "must contain 1 to 200 bytes"));
    }
    cfg.idempotencyKey = std::string(trimmed);
    return Error();
  };
}

Result<Client> NewClient(std::string_view apiKey, const std::vector<ClientOption>& options) {
  auto state = std::make_shared<ClientState>();
  ClientState& c = *state;
  c.baseURL = std::string(DefaultServiceOrigin());
  c.apiKey = std::string(base::TrimSpace(apiKey));
  // Built once, on the first call, and shared by every client that supplies no HTTPClient of its
  // own; its timeout is ten seconds.
  static const auto defaultHTTP = std::make_shared<const HTTPClient>(10 * base::kSecond);
  c.httpClient = defaultHTTP;
  for (const ClientOption& opt : options) {
    if (!opt) continue;
    // Options run in list order, so a later one overwrites an earlier setting, and the first
    // refused option ends construction with its error.
    if (Error err = opt(c)) return err;
  }
  // Checked after the options, so an option error is reported first; an empty key, including one
  // of only whitespace, is accepted, and the error names the prefix but never the key.
  if (!c.apiKey.empty() && c.apiKey.compare(0, LiveKeyPrefix().size(), LiveKeyPrefix()) != 0) {
    return Access::Wrap(Invalid("api key", "must start with " + std::string(LiveKeyPrefix())));
  }
  return ClientState::Build(std::move(state));
}

}  // namespace quilla
