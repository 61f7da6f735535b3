// The request transport shared by every call: URL, common headers, retries,
// reply size limit and error replies.
#include <algorithm>
#include <cctype>
#include <limits>

#include "base/clock.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "base/text.h"
#include "client_state.h"

namespace quilla {
namespace {

constexpr size_t kMaxResponseBytes = 1 << 20;
constexpr Duration kMaxRetryDelay = 5 * base::kSecond;

// A method is an HTTP token: visible ASCII other than separators.
bool ValidMethod(std::string_view m) {
  if (m.empty()) return false;
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return std::all_of(m.begin(), m.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c > 0x20 && c < 0x7f && kSeparators.find(ch) == std::string_view::npos;
  });
}

// Sets name to value, replacing an earlier header of the same name.
void SetHeader(std::vector<base::http::Header>& headers, std::string_view name, std::string value) {
  std::string canonical = base::http::CanonicalHeaderName(name);
  // The API key never follows a redirect to another origin.
  const bool sensitive = canonical == "X-Api-Key" || canonical == "Authorization";
  for (auto& h : headers) {
    if (h.name == canonical) {
      h.value = std::move(value);
      h.sensitive = sensitive;
      return;
    }
  }
  headers.push_back({std::move(canonical), std::move(value), sensitive});
}

}  // namespace

Duration ClientState::backoff(int64_t attempt) const {
  Duration delay = retryBaseDelay;
  for (int64_t i = 0; i < attempt && delay < kMaxRetryDelay; ++i) {
    delay = base::SaturatingMul(delay, 2);
  }
  return std::min(delay, kMaxRetryDelay);
}

base::Error waitForRetry(const base::Context& ctx, Duration delay) {
  if (delay <= Duration::zero()) return base::Error();
  return ctx.WaitFor(delay);
}

Duration parseRetryAfter(std::string_view text, base::WallTime now) {
  std::string_view s = base::TrimSpace(text);
  // Whole seconds: an optional sign, then digits.
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(),
                                     [](char c) { return c >= '0' && c <= '9'; })) {
    if (negative) return Duration::zero();
    // Values too large for a Duration wait as long as a Duration can.
    constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;
    int64_t secs = 0;
    for (char c : digits) {
      secs = secs * 10 + (c - '0');
      if (secs > kMaxSeconds) return Duration::max();
    }
    return secs * base::kSecond;
  }
  std::optional<base::WallTime> when = base::ParseHTTPDate(s);
  if (!when || *when <= now) return Duration::zero();
  const auto diff = *when - now;
  if (diff >= std::chrono::duration_cast<base::WallClock::duration>(Duration::max())) {
    return Duration::max();
  }
  return std::chrono::duration_cast<Duration>(diff);
}

APIError decodeAPIError(const base::http::Response& reply) {
  APIError e;
  e.StatusCode = reply.status;
  // The error reply is optional: a body that does not decode sets nothing,
  // and a member of the wrong type is skipped.
  if (base::Result<base::json::Value> doc = base::json::Parse(reply.body); doc.ok()) {
    if (const base::json::Value* err = base::json::FindMember(*doc, "error");
        err && err->is_object()) {
      if (const auto* code = base::json::FindMember(*err, "code"); code && code->is_string()) {
        e.Code = code->get<std::string>();
      }
      if (const auto* msg = base::json::FindMember(*err, "message"); msg && msg->is_string()) {
        e.Message = msg->get<std::string>();
      }
    }
  }
  if (e.Message.empty()) e.Message = std::string(base::TrimSpace(reply.body));
  if (e.Message.empty()) e.Message = std::string(base::http::ReasonPhrase(reply.status));
  e.RequestID = reply.Header("X-Request-ID").value_or("");
  e.RetryAfter = parseRetryAfter(reply.Header("Retry-After").value_or(""));
  return e;
}

base::Result<std::string> ClientState::do_(const base::Context& ctx, std::string_view method,
                                           std::string_view path, const Headers* extraHeaders,
                                           std::shared_ptr<const std::string> body) const {
  if (!ValidMethod(method)) {
    return base::Error::Wrap("quilla: create request: %w",
                             base::Error::New("invalid method " + base::Quote(method)));
  }
  base::http::Request req;
  req.method = std::string(method);
  req.url = baseURL + std::string(path);  // formed once, used for every attempt
  req.body = std::move(body);
  req.body_limit = kMaxResponseBytes;
  SetHeader(req.headers, "Accept", "application/json");
  SetHeader(req.headers, "User-Agent", userAgent);
  if (req.body) SetHeader(req.headers, "Content-Type", "application/json");
  if (extraHeaders) {
    for (const auto& [name, value] : *extraHeaders) SetHeader(req.headers, name, value);
  }
  // A value that cannot be sent (an API key with a line feed in it) fails the
  // same way on every attempt: refuse it now, without showing it.
  for (const base::http::Header& h : req.headers) {
    if (!base::http::ValidHeaderValue(h.value)) {
      return base::Error::Wrap("quilla: create request: %w",
                               base::Error::New("invalid header field value for " + base::Quote(h.name)));
    }
  }
  // The message, recipient and keys never fall back to clear text.
  req.keep_https = true;

  for (int64_t attempt = 0;; ++attempt) {
    base::Result<base::http::Response> res = internal::Access::Base(*httpClient).Do(ctx, req);
    if (!res.ok()) {
      if (base::Error ended = ctx.Err()) return ended;
      // Another attempt would be redirected the same way.
      if (res.error().Has<base::http::InsecureRedirect>()) {
        return base::Error::Wrap("quilla: request failed: %w", res.error());
      }
      if (attempt >= maxRetries) return base::Error::Wrap("quilla: request failed: %w", res.error());
      if (base::Error ended = waitForRetry(ctx, backoff(attempt))) return ended;
      continue;
    }
    base::http::Response& reply = *res;
    if (reply.body_error) return base::Error::Wrap("quilla: read response: %w", reply.body_error);
    if (reply.too_large) return base::Error::New("quilla: response exceeds 1 MiB");
    if (reply.status >= 200 && reply.status <= 299) return std::move(reply.body);

    APIError apiErr = decodeAPIError(reply);
    if (!apiErr.Temporary() || attempt >= maxRetries) {
      return base::Error::Of(internal::APIErrorPayload(std::move(apiErr)));
    }
    const Duration delay = apiErr.RetryAfter > Duration::zero() ? apiErr.RetryAfter : backoff(attempt);
    if (base::Error ended = waitForRetry(ctx, delay)) return ended;
  }
}

}  // namespace quilla
