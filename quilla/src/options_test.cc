/*
 * Tests client construction through NewClient and its options, reading the resulting settings back
 * with ClientState::Of. They cover the defaults, how base URLs are normalised or refused, the
 * range and trim rules of each option, the order options apply in, the API key prefix check, and
 * the texts ValidationError produces. The idempotency-key option is applied to a bare sendConfig,
 * without building a client.
 */
#include <gtest/gtest.h>

#include "client_state.h"
#include "quilla/client.h"

namespace quilla {
namespace {

// A key that passes the prefix check, for tests that are about something else.
const std::string kKey = std::string(LiveKeyPrefix()) + "_key";

// Empty text stands for success, so a single EXPECT_EQ checks both the outcome and the message.
std::string ErrText(const Result<Client>& c) { return c.ok() ? "" : c.error().Text(); }

TEST(NewClient, Defaults) {
  Result<Client> c = NewClient(kKey);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(ClientState::Of(*c).baseURL, DefaultServiceOrigin());
  EXPECT_EQ(ClientState::Of(*c).maxRetries, 3);
  EXPECT_EQ(ClientState::Of(*c).userAgent, "vessrin/0.4.0");
  ASSERT_NE(ClientState::Of(*c).httpClient, nullptr);
  EXPECT_EQ(ClientState::Of(*c).httpClient->Timeout(), 10 * base::kSecond);
}

TEST(NewClient, BaseURL) {
  struct Case {
    const char* url;
    const char* want_base;  // nullptr: refused with want_error
    const char* want_error;
  };
  // The cases cover whitespace trimming, collapsing of repeated trailing slashes, a lower-cased
  // scheme and user info kept as given; each refused case must also carry a ValidationError whose
  // field is "base URL".
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", nullptr},
      {"  https://example.test/api/  ", "https://example.test/api", nullptr},
      {"https://example.test/api///", "https://example.test/api", nullptr},
      {"HTTPS://example.test", "https://example.test", nullptr},
      {"http://user:pw@127.0.0.1:9/x", "http://user:pw@127.0.0.1:9/x", nullptr},
      {"example.test", nullptr, "quilla: invalid base URL: must be an absolute HTTP or HTTPS URL"},
      {"/relative/path", nullptr, "quilla: invalid base URL: must be an absolute HTTP or HTTPS URL"},
      {"ftp://example.test", nullptr, "quilla: invalid base URL: must be an absolute HTTP or HTTPS URL"},
      {"http://", nullptr, "quilla: invalid base URL: must be an absolute HTTP or HTTPS URL"},
      {"", nullptr, "quilla: invalid base URL: must be an absolute HTTP or HTTPS URL"},
      {"https://example.test/?a=1", nullptr,
       "quilla: invalid base URL: query parameters and fragments are not supported"},
      {"https://example.test/#top", nullptr,
       "quilla: invalid base URL: query parameters and fragments are not supported"},
  };
  for (const Case& c : cases) {
    Result<Client> client = NewClient(kKey, {WithBaseURL(c.url)});
    if (c.want_base) {
      ASSERT_TRUE(client.ok()) << c.url << ": " << client.error().Text();
      EXPECT_EQ(ClientState::Of(*client).baseURL, c.want_base) << c.url;
    } else {
      ASSERT_FALSE(client.ok()) << c.url;
      EXPECT_EQ(client.error().Text(), c.want_error) << c.url;
      const auto* v = client.error().Find<ValidationError>();
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->Field, "base URL");
    }
  }
}

TEST(NewClient, OptionChecks) {
  EXPECT_EQ(ErrText(NewClient(kKey, {WithMaxRetries(-1)})),
            "quilla: invalid max retries: must be between 0 and 10");
  EXPECT_EQ(ErrText(NewClient(kKey, {WithMaxRetries(11)})),
            "quilla: invalid max retries: must be between 0 and 10");
  // Both ends of the 0..10 range are accepted.
  EXPECT_EQ(ClientState::Of(*NewClient(kKey, {WithMaxRetries(0)})).maxRetries, 0);
  EXPECT_EQ(ClientState::Of(*NewClient(kKey, {WithMaxRetries(10)})).maxRetries, 10);
  // The value ends in an ideographic space, which the trim removes as well, leaving nothing.
  EXPECT_EQ(ErrText(NewClient(kKey, {WithUserAgent(" \t\u3000")})),
            "quilla: invalid user agent: must not be empty");
  EXPECT_EQ(ClientState::Of(*NewClient(kKey, {WithUserAgent("  agent/1 ")})).userAgent, "agent/1");
  EXPECT_EQ(ErrText(NewClient(kKey, {WithHTTPClient(nullptr)})),
            "quilla: invalid HTTP client: must not be nil");
  auto http = std::make_shared<const HTTPClient>(base::kSecond);
  EXPECT_EQ(ClientState::Of(*NewClient(kKey, {WithHTTPClient(http)})).httpClient, http);  // shared, not copied
}

TEST(NewClient, OptionsApplyInOrderAndNullIsSkipped) {
  // The null entry is skipped, and the second base URL overwrites the first with its trailing
  // slash removed.
  Result<Client> c =
      NewClient(kKey, {WithBaseURL("http://a.test"), nullptr, WithBaseURL("http://b.test/")});
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(ClientState::Of(*c).baseURL, "http://b.test");
  // Both must pass: a refused first one ends construction.
  EXPECT_FALSE(NewClient(kKey, {WithBaseURL("nope"), WithBaseURL("http://b.test")}).ok());
}

TEST(NewClient, APIKey) {
  // A key of only whitespace trims to empty and is accepted, because the prefix check applies only
  // to a non-empty key.
  EXPECT_EQ(ClientState::Of(*NewClient("   ")).apiKey, "");
  EXPECT_EQ(ClientState::Of(*NewClient("  " + kKey + "\n")).apiKey, kKey);
  Result<Client> bad = NewClient("sk_test_123");
  ASSERT_FALSE(bad.ok());
  const auto* v = bad.error().Find<ValidationError>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Field, "api key");
  EXPECT_EQ(v->Message, "must start with " + std::string(LiveKeyPrefix()));
  // The prefix is compared byte for byte, case-sensitive.
  std::string upper(LiveKeyPrefix());
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_FALSE(NewClient(upper + "_x").ok());
  // An invalid option is reported before an invalid key.
  EXPECT_EQ(ErrText(NewClient("sk_test_123", {WithMaxRetries(99)})),
            "quilla: invalid max retries: must be between 0 and 10");
}

TEST(NewClient, ErrorTextsNeverShowTheKey) {
  // The key fails the prefix check, and the message names only the required prefix.
  Result<Client> bad = NewClient("secret-key-value");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text().find("secret-key-value"), std::string::npos);
}

TEST(ValidationErrorText, EmptyFieldShowsMessageOnly) {
  // With an empty field the message stands alone, without the "quilla: invalid" prefix.
  EXPECT_EQ(Invalid("", "plain message").Text(), "plain message");
  EXPECT_EQ(Invalid("title", "must contain 1 to 200 characters").Text(),
            "quilla: invalid title: must contain 1 to 200 characters");
}

TEST(WithIdempotencyKey, CountsBytesAfterTrimming) {
  auto apply = [](std::string key) {
    sendConfig cfg;
    Error err = WithIdempotencyKey(std::move(key))(cfg);
    return std::make_pair(err.Text(), cfg.idempotencyKey);
  };
  const std::string refused = "quilla: invalid idempotency key: must contain 1 to 200 bytes";
  // Surrounding spaces are trimmed before the count, so exactly 200 bytes remain and are stored;
  // empty error text paired with the key means success.
  EXPECT_EQ(apply("  " + std::string(200, 'k') + "  "), std::make_pair(std::string(), std::string(200, 'k')));
  EXPECT_EQ(apply(std::string(201, 'k')).first, refused);
  std::string wide;
  for (int i = 0; i < 70; ++i) wide += "键";  // 70 characters, 210 bytes
  EXPECT_EQ(apply(wide).first, refused);
  // Whitespace alone trims to zero bytes and is refused just like an overlong key.
  EXPECT_EQ(apply(" \t ").first, refused);
}

}  // namespace
}  // namespace quilla
