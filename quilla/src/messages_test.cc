/*
 * Tests message validation, reply decoding, idempotency keys, and the full Send and Health path
 * against a standin::Server. The server records each request and can be scripted with replies. The
 * validation cases check which field's ValidationError comes first. The server tests check the
 * exact body and headers, that a repeated key is reported as a duplicate, and that a refused
 * message or key sends nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "client_state.h"
#include "quilla/client.h"
#include "standin.h"

namespace quilla {
namespace {

const std::string kKey = std::string(LiveKeyPrefix()) + "_key";

Client MakeClient(const std::string& key = kKey, std::vector<ClientOption> opts = {}) {
  Result<Client> c = NewClient(key, opts);
  EXPECT_TRUE(c.ok()) << c.error().Text();
  return std::move(*c);
}

// Passes every rule, with an empty level and no metadata.
Message Valid() { return Message{"1234567890", "title", "body", "", {}}; }

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ValidateMessage, RulesInOrder) {
  struct Case {
    const char* name;
    Message msg;
    std::string field;  // empty: accepted
  };
  Metadata nan;
  // NaN cannot be encoded as JSON, so any message carrying this metadata fails the metadata rule.
  nan["x"] = std::nan("");
  std::vector<Case> cases = {
      {"valid", Valid(), ""},
      {"padded recipient", {" \u30001234567890\t", "t", "b", "", {}}, ""},
      {"leading zero", {"0123456789", "t", "b", "", {}}, "recipient account"},
      {"nine digits", {"123456789", "t", "b", "", {}}, "recipient account"},
      {"eleven digits", {"12345678901", "t", "b", "", {}}, "recipient account"},
      {"hyphen", {"12345-7890", "t", "b", "", {}}, "recipient account"},
      {"full-width digits", {"１２３４５６７８９０", "t", "b", "", {}}, "recipient account"},
      {"200 chars title", {"1234567890", Repeat("标", 200), "b", "", {}}, ""},
      {"201 chars title", {"1234567890", Repeat("标", 201), "b", "", {}}, "title"},
      {"blank title", {"1234567890", " \u3000 ", "b", "", {}}, "title"},
      {"10000 chars body", {"1234567890", "t", Repeat("文", 10000), "", {}}, ""},
      {"10001 chars body", {"1234567890", "t", Repeat("文", 10001), "", {}}, "body"},
      {"invalid bytes count one each", {"1234567890", std::string(200, '\xff'), "b", "", {}}, ""},
      {"level error", {"1234567890", "t", "b", "error", {}}, ""},
      {"level upper", {"1234567890", "t", "b", "INFO", {}}, "level"},
      {"level padded", {"1234567890", "t", "b", " info", {}}, "level"},
      {"level notice", {"1234567890", "t", "b", "notice", {}}, "level"},
      {"bad metadata", {"1234567890", "t", "b", "", nan}, "metadata"},
      // Every rule fails here; the recipient comes first.
      {"order", {"x", "", "", "bad", nan}, "recipient account"},
  };
  Client c = MakeClient();
  for (const Case& tc : cases) {
    Error err = internal::Access::Wrap(ClientState::Of(c).validateMessage(tc.msg));
    if (tc.field.empty()) {
      EXPECT_FALSE(err) << tc.name << ": " << err.Text();
    } else {
      const auto* v = err.Find<ValidationError>();
      ASSERT_NE(v, nullptr) << tc.name;
      EXPECT_EQ(v->Field, tc.field) << tc.name;
    }
  }
  // The metadata error text is the encoder's own message placed after the field prefix.
  EXPECT_EQ(ClientState::Of(c).validateMessage(Message{"1234567890", "t", "b", "", nan}).Text(),
            "quilla: invalid metadata: json: unsupported value: NaN");
}

TEST(ValidateMessage, KeyIsCheckedFirst) {
  // The key is checked first, even though the recipient and title are also bad.
  Client keyless = MakeClient("");
  EXPECT_EQ(ClientState::Of(keyless).validateMessage(Message{"bad", "", "", "", {}}).Text(),
            "quilla: invalid api key: is required for sending");
}

TEST(ValidateMessage, MetadataLimitIsOnTheEncodedForm) {
  // {"k":"…"} is 8 bytes plus the text; '<' is written as six bytes.
  auto withText = [](std::string text) {
    Message m = Valid();
    m.Metadata["k"] = std::move(text);
    return m;
  };
  Client c = MakeClient();
  // 65528 'a' characters plus 8 bytes of framing make exactly 65536 bytes, which is allowed; one
  // more byte is refused.
  EXPECT_FALSE(ClientState::Of(c).validateMessage(withText(std::string(65536 - 8, 'a'))));
  EXPECT_EQ(ClientState::Of(c).validateMessage(withText(std::string(65536 - 7, 'a'))).Text(),
            "quilla: invalid metadata: must not exceed 64 KiB when encoded as JSON");
  // The raw text is only 10923 bytes; the limit is exceeded only once '<' is escaped.
  EXPECT_TRUE(ClientState::Of(c).validateMessage(withText(std::string(10923, '<'))));  // 65538 + 8 bytes
}

struct DecodeCase {
  const char* body;
  const char* id;     // nullptr: error
  bool duplicate;
  // When this is null as well, the case only checks that decoding fails.
  const char* error;  // expected error text when id is nullptr
};

TEST(DecodeSendResponse, Cases) {
  const DecodeCase cases[] = {
      {R"({"data":{"message_id":"m1","duplicate":true}})", "m1", true, nullptr},
      {R"( {"data":{"message_id":"m1"}} )", "m1", false, nullptr},
      {R"({"DATA":{"Message_ID":"m2","Duplicate":false},"extra":[1]})", "m2", false, nullptr},
      {R"({"data":{"message_id":"m3","duplicate":null}})", "m3", false, nullptr},
      {R"({"data":{"message_id":"","duplicate":true}})", nullptr, false,
       "missing required response fields"},
      {R"({"data":null})", nullptr, false, "missing required response fields"},
      {R"({})", nullptr, false, "missing required response fields"},
      {R"(null)", nullptr, false, "missing required response fields"},
      {R"({"data":{"message_id":5}})", nullptr, false, nullptr},
      {R"({"data":{"message_id":"m","duplicate":"yes"}})", nullptr, false, nullptr},
      {R"({"data":[]})", nullptr, false, nullptr},
      {R"([1])", nullptr, false, nullptr},
      {R"({"data":{"message_id":"m"}} x)", nullptr, false, nullptr},
      {"", nullptr, false, nullptr},
  };
  for (const DecodeCase& c : cases) {
    base::Result<SendResult> r = decodeSendResponse(c.body);
    if (c.id) {
      ASSERT_TRUE(r.ok()) << c.body << ": " << r.error().Text();
      EXPECT_EQ(r->MessageID, c.id);
      EXPECT_EQ(r->Duplicate, c.duplicate);
    } else {
      ASSERT_FALSE(r.ok()) << c.body;
      if (c.error) {
        EXPECT_EQ(r.error().Text(), c.error) << c.body;
      }
    }
  }
}

TEST(DecodeHealthResponse, Cases) {
  // Members other than status, such as version, are ignored.
  EXPECT_EQ(decodeHealthResponse(R"({"status":"ok","version":"x"})")->Status, "ok");
  EXPECT_EQ(decodeHealthResponse(R"({"Status":"degraded"})")->Status, "degraded");
  EXPECT_EQ(decodeHealthResponse(R"({"status":""})").error().Text(),
            "missing required response fields");
  EXPECT_EQ(decodeHealthResponse(R"({})").error().Text(), "missing required response fields");
  EXPECT_FALSE(decodeHealthResponse(R"({"status":1})").ok());
  EXPECT_FALSE(decodeHealthResponse("ok").ok());
}

TEST(NewIdempotencyKey, FormatAndUniqueness) {
  const std::regex form("vessrin-[0-9a-f]{32}");
  base::Result<std::string> a = newIdempotencyKey(), b = newIdempotencyKey();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(std::regex_match(*a, form)) << *a;
  EXPECT_NE(*a, *b);
}

class SendTest : public ::testing::Test {
 protected:
  standin::Server server_;
  // The base URL ends in a slash, yet the recorded path below has no doubled slash.
  Client client_ = MakeClient(kKey, {WithBaseURL(server_.URL() + "/"), WithUserAgent("ua/1")});
  Context ctx_ = Context::Background();
};

TEST_F(SendTest, SendsTheWireFormat) {
  Message m{" 1234567890 ", "  <b>title</b> ", "line1\nA&B\u2028.", "", {}};
  m.Metadata["z"] = 1e21;
  m.Metadata["a"] = JSONValue::Object({{"y", 1e-7}, {"b", JSONValue::Array({1, "x<"})}});
  Result<SendResult> r = client_.Send(ctx_, m, {WithIdempotencyKey("  my-key  ")});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_FALSE(r->Duplicate);
  EXPECT_EQ(r->IdempotencyKey, "my-key");
  EXPECT_FALSE(r->MessageID.empty());

  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/ingest/v1/messages");
  // Fields come in a fixed order with trimmed values. <, >, & and U+2028 are escaped, the empty
  // level becomes info, and metadata is sorted by name at every level.
  EXPECT_EQ(reqs[0].body,
            R"({"recipient_account":"1234567890","title":"\u003cb\u003etitle\u003c/b\u003e",)"
            R"("body":"line1\nA\u0026B\u2028.","level":"info",)"
            R"("metadata":{"a":{"b":[1,"x\u003c"],"y":1e-7},"z":1e+21}})");
  EXPECT_EQ(reqs[0].Header("X-API-Key"), kKey);
  EXPECT_EQ(reqs[0].Header("X-Idempotency-Key"), "my-key");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "ua/1");
  // The caller's message is not changed.
  EXPECT_EQ(m.RecipientAccount, " 1234567890 ");
}

// Without a key option, each send gets its own generated key. Sending again with a's key returns
// a's message ID, flagged as a duplicate.
TEST_F(SendTest, RepeatedKeyIsDuplicateAndGeneratedKeysDiffer) {
  Result<SendResult> a = client_.Send(ctx_, Valid());
  Result<SendResult> b = client_.Send(ctx_, Valid());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->IdempotencyKey, b->IdempotencyKey);
  Result<SendResult> again = client_.Send(ctx_, Valid(), {WithIdempotencyKey(a->IdempotencyKey)});
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->Duplicate);
  EXPECT_EQ(again->MessageID, a->MessageID);
}

TEST_F(SendTest, NothingIsSentForARefusedMessageOrKey) {
  // The recipient "1" is refused by validation, so no request is made.
  EXPECT_TRUE(client_.Send(ctx_, Message{"1", "t", "b", "", {}}).error().Has<ValidationError>());
  // The key option is applied only after the message passed.
  Message bad = Valid();
  bad.Title = "";
  EXPECT_EQ(client_.Send(ctx_, bad, {WithIdempotencyKey(std::string(201, 'k'))})
                .error().Find<ValidationError>()->Field,
            "title");
  // With a valid message, the 201-character key is refused by the option under the field
  // "idempotency key".
  EXPECT_EQ(client_.Send(ctx_, Valid(), {WithIdempotencyKey(std::string(201, 'k'))})
                .error().Find<ValidationError>()->Field,
            "idempotency key");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(SendTest, EmptyMetadataAndLevelDefaults) {
  Message m = Valid();
  m.Level = "warning";
  ASSERT_TRUE(client_.Send(ctx_, m).ok());
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // With no metadata, the body has no metadata member, and a given level is sent as it stands.
  EXPECT_EQ(reqs[0].body,
            R"({"recipient_account":"1234567890","title":"title","body":"body","level":"warning"})");
}

TEST_F(SendTest, ReplyMissingFieldsIsAFailure) {
  // Script sets the replies that the server gives to the following requests.
  server_.Script({{200, R"({"data":{"message_id":"","duplicate":true}})"}});
  EXPECT_EQ(client_.Send(ctx_, Valid()).error().Text(),
            "quilla: decode send response: missing required response fields");
  server_.Script({{200, "not json"}});
  const std::string text = client_.Send(ctx_, Valid()).error().Text();
  // rfind with position 0 returns 0 only when the text starts with the prefix.
  EXPECT_EQ(text.rfind("quilla: decode send response: ", 0), 0u) << text;
}

TEST_F(SendTest, HealthNeedsNoKeyAndSendsNone) {
  // This base URL has no trailing slash, and the path still comes out as "/healthz".
  Client keyless = MakeClient("", {WithBaseURL(server_.URL())});
  Result<HealthResult> h = keyless.Health(ctx_);
  ASSERT_TRUE(h.ok()) << h.error().Text();
  EXPECT_EQ(h->Status, "ok");
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/healthz");
  // Health sends no key header and no content type, since it has no body.
  EXPECT_FALSE(reqs[0].Header("X-API-Key"));
  EXPECT_FALSE(reqs[0].Header("Content-Type"));
  // The same keyless client is refused at validation when it sends.
  EXPECT_EQ(keyless.Send(ctx_, Valid()).error().Text(),
            "quilla: invalid api key: is required for sending");
}

TEST_F(SendTest, HealthMissingStatus) {
  server_.Script({{200, R"({"status":""})"}});
  EXPECT_EQ(client_.Health(ctx_).error().Text(),
            "quilla: decode health response: missing required response fields");
}

}  // namespace
}  // namespace quilla
