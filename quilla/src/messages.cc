// Send and Health: validation, idempotency keys, wire format.
#include "base/json.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/random.h"
#include "base/text.h"
#include "client_state.h"

namespace quilla {
namespace {

// The title and body limits are counted in characters through base::RuneCount; the metadata limit
// is counted in encoded bytes.
constexpr size_t kMaxTitleChars = 200;
constexpr size_t kMaxBodyChars = 10000;
constexpr size_t kMaxMetadataBytes = 64 * 1024;

// ^[1-9][0-9]{9}$
bool IsAccount(std::string_view s) {
  // Only ASCII digits pass, so full-width digits fail. The caller trims the text before checking
  // it.
  if (s.size() != 10 || s[0] < '1' || s[0] > '9') return false;
  for (char c : s.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsLevel(std::string_view level) {
  // An empty level is accepted, and send writes it as LevelInfo.
  return level.empty() || level == LevelInfo || level == LevelSuccess || level == LevelWarning ||
         level == LevelError;
}

// The error of a member that is present with the wrong JSON kind.
base::Error WrongKind(std::string_view where, const base::json::Value& v, std::string_view want) {
  // The message names the JSON kind that was found, the field's path and the type that was wanted.
  return base::Error::New("json: cannot decode " + base::json::KindName(v) + " into " + std::string(where) +
                    " of type " + std::string(want));
}

// A text member: absent and null leave it empty.
base::Error TakeString(const base::json::Value& obj, std::string_view name, std::string_view where,
                 std::string& out) {
  // The decode tests show that member names match regardless of case, as "DATA" and "Message_ID"
  // are accepted.
  const base::json::Value* v = base::json::FindMember(obj, name);
  if (!v || v->is_null()) return base::Error();
  if (!v->is_string()) return WrongKind(where, *v, "string");
  out = v->get<std::string>();
  return base::Error();
}

// The top-level value must be an object (or null, which sets nothing).
base::Result<base::json::Value> ParseReplyObject(std::string_view body) {
  // An empty body, or text after the value, fails to parse, as the decode tests show.
  base::Result<base::json::Value> doc = base::json::Parse(body);
  if (!doc.ok()) return doc.error();
  // A null reply sets no fields, so the callers report it as missing required fields.
  if (!doc->is_object() && !doc->is_null()) return WrongKind("the reply", *doc, "object");
  return doc;
}

const base::Error& MissingFields() {
  static const base::Error err = base::Error::New("missing required response fields");
  return err;
}

}  // namespace

// The metadata object as it is sent. Its values sit two levels deep in the
// request body (the body and the metadata object), and the nesting limit
// counts the whole body, so that what is sent can be read back.
base::Result<std::string> EncodeMetadata(const Metadata& md) {
  // Starting the metadata values at depth 2 counts the body and metadata levels toward the limit,
  // so a value that passes here also fits the whole request body.
  constexpr size_t kValueDepth = 2;
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : md) {  // std::map: sorted by name in byte order
    if (!first) out += ',';
    first = false;
    base::json::AppendString(out, name);
    out += ':';
    // A NaN or infinity in a value stops the encoding; validateMessage turns that error into a
    // metadata ValidationError.
    if (base::Error err = AppendJSON(out, value, kValueDepth)) return err;
  }
  out += '}';
  return out;
}

base::Result<std::string> newIdempotencyKey() {
  // The 16 random bytes become 32 lowercase hex digits after the prefix. If the random source
  // fails, the error is returned, and send wraps it.
  base::Result<std::string> bytes = base::SecureRandomBytes(16);
  if (!bytes.ok()) return bytes.error();
  return "vessrin-" + base::HexEncode(*bytes);
}

// The checks run in a fixed order: api key, recipient, title, body, level, then metadata, and the
// first failure is returned. encodedMetadata may be null, and it is written only when the metadata
// is not empty.
base::Error ClientState::validateMessage(const Message& msg, std::string* encodedMetadata) const {
  if (apiKey.empty()) return Invalid("api key", "is required for sending");
  if (!IsAccount(base::TrimSpace(msg.RecipientAccount))) {
    return Invalid("recipient account", "must be a 10-digit Quilla account");
  }
  const std::string_view title = base::TrimSpace(msg.Title);
  // Characters are counted, not bytes: 200 "标", at 600 bytes, pass, and each invalid byte counts
  // as one character.
  if (title.empty() || base::RuneCount(title) > kMaxTitleChars) {
    return Invalid("title", "must contain 1 to 200 characters");
  }
  const std::string_view body = base::TrimSpace(msg.Body);
  if (body.empty() || base::RuneCount(body) > kMaxBodyChars) {
    return Invalid("body", "must contain 1 to 10000 characters");
  }
  // The level is not trimmed, and the match is case-sensitive, so " info" and "INFO" fail.
  if (!IsLevel(msg.Level)) return Invalid("level", "must be info, success, warning, or error");
  if (!msg.Metadata.empty()) {
    base::Result<std::string> encoded = EncodeMetadata(msg.Metadata);
    if (!encoded.ok()) return Invalid("metadata", encoded.error().Text());
    // The limit applies to the escaped form: each '<' takes six bytes, so 10923 of them, plus the
    // 8 bytes of framing, exceed 65536.
    if (encoded->size() > kMaxMetadataBytes) {
      return Invalid("metadata", "must not exceed 64 KiB when encoded as JSON");
    }
    if (encodedMetadata) *encodedMetadata = std::move(*encoded);
  }
  return base::Error();
}

// A missing data member, a null data member and an empty message_id all end as MissingFields; a
// member that is present with the wrong kind gives a WrongKind error. A duplicate that is absent
// or null leaves Duplicate false.
base::Result<SendResult> decodeSendResponse(std::string_view body) {
  base::Result<base::json::Value> doc = ParseReplyObject(body);
  if (!doc.ok()) return doc.error();
  SendResult out;
  const base::json::Value* data = doc->is_object() ? base::json::FindMember(*doc, "data") : nullptr;
  if (data && !data->is_null()) {
    if (!data->is_object()) return WrongKind("field data", *data, "object");
    if (base::Error err = TakeString(*data, "message_id", "field data.message_id", out.MessageID)) return err;
    if (const auto* dup = base::json::FindMember(*data, "duplicate"); dup && !dup->is_null()) {
      if (!dup->is_boolean()) return WrongKind("field data.duplicate", *dup, "bool");
      out.Duplicate = dup->get<bool>();
    }
  }
  if (out.MessageID.empty()) return MissingFields();
  return out;
}

base::Result<HealthResult> decodeHealthResponse(std::string_view body) {
  base::Result<base::json::Value> doc = ParseReplyObject(body);
  if (!doc.ok()) return doc.error();
  HealthResult out;
  if (doc->is_object()) {
    if (base::Error err = TakeString(*doc, "status", "field status", out.Status)) return err;
  }
  if (out.Status.empty()) return MissingFields();
  return out;
}

base::Result<SendResult> ClientState::send(const base::Context& ctx, Message msg,
                                           const std::vector<SendOption>& options) const {
  std::string metadataJSON;
  // Validation runs before the options, so a refused message is reported even when an option would
  // also fail, and nothing is sent.
  if (base::Error err = validateMessage(msg, &metadataJSON)) return err;

  sendConfig cfg;
  for (const SendOption& opt : options) {
    if (!opt) continue;
    // An option's error arrives as the library's Error and is unwrapped so that send keeps working
    // in base's terms.
    if (Error err = opt(cfg)) return internal::Access::Base(err);
  }
  // An empty key after the options means that none was given, so a random one is made.
  if (cfg.idempotencyKey.empty()) {
    base::Result<std::string> key = newIdempotencyKey();
    if (!key.ok()) return base::Error::Wrap("quilla: generate idempotency key: %w", key.error());
    cfg.idempotencyKey = std::move(*key);
  }

  // The body is formed once and re-read by every attempt.
  auto body = std::make_shared<std::string>();
  base::json::ObjectWriter w(*body);
  // The recipient, title and body are sent trimmed, leaving the caller's Message unchanged.
  w.String("recipient_account", base::TrimSpace(msg.RecipientAccount))
      .String("title", base::TrimSpace(msg.Title))
      .String("body", base::TrimSpace(msg.Body))
      .String("level", msg.Level.empty() ? LevelInfo : std::string_view(msg.Level));
  // The metadata is already encoded and checked, so it is inserted as raw JSON. With empty
  // metadata, the body has no metadata member at all.
  if (!metadataJSON.empty()) w.Raw("metadata", metadataJSON);
  w.Close();

  const Headers headers = {{"X-API-Key", apiKey}, {"X-Idempotency-Key", cfg.idempotencyKey}};
  base::Result<std::string> reply = do_(ctx, "POST", "/ingest/v1/messages", &headers, std::move(body));
  // Transport and API errors from do_ are returned without a decode prefix.
  if (!reply.ok()) return reply.error();

  base::Result<SendResult> decoded = decodeSendResponse(*reply);
  if (!decoded.ok()) return base::Error::Wrap("quilla: decode send response: %w", decoded.error());
  // The key that was actually sent goes back to the caller, who can pass it again to get a
  // duplicate instead of a second message.
  decoded->IdempotencyKey = std::move(cfg.idempotencyKey);
  return decoded;
}

base::Result<HealthResult> ClientState::health(const base::Context& ctx) const {
  // Health sends no headers and no body, so it needs no API key.
  base::Result<std::string> reply = do_(ctx, "GET", "/healthz", nullptr, nullptr);
  if (!reply.ok()) return reply.error();
  base::Result<HealthResult> decoded = decodeHealthResponse(*reply);
  if (!decoded.ok()) return base::Error::Wrap("quilla: decode health response: %w", decoded.error());
  return decoded;
}

Result<SendResult> Client::Send(const Context& ctx, Message msg,
                                const std::vector<SendOption>& options) const {
  using internal::Access;
  // The public methods unwrap the context into base's form and wrap base's result back into the
  // library's Result.
  return Access::Wrap(state_->send(Access::Base(ctx), std::move(msg), options));
}

Result<HealthResult> Client::Health(const Context& ctx) const {
  using internal::Access;
  return Access::Wrap(state_->health(Access::Base(ctx)));
}

}  // namespace quilla
