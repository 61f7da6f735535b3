/*
 * Implements pemblet send. runSend parses the flags, then checks positional arguments, the key,
 * the timeout, standard input and the metadata in that order, builds a quilla client and sends one
 * message. It prints the message id as text, or one JSON line. Option and set-up errors, including
 * those from client creation, return kExitUsage, while input-read and send failures return
 * kExitFailed. parseMetadata turns the option into the library's Metadata, converting each decoded
 * value recursively with toMetadataValue.
 */
#include "send/send.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "base/json.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/text.h"
#include "build_info/version.h"
#include "cli/env.h"
#include "cli/exit_status.h"
#include "cli/flags.h"
#include "cli/print_error.h"
#include "cli/result.h"
#include "cli/streams.h"
#include "quilla_bridge.h"

namespace pemblet {
namespace {

// A decoded JSON value as the client library holds it. The reader bounds
// the nesting, and with it this recursion.
quilla::JSONValue toMetadataValue(const base::json::Value& v) {
  // Dispatches on the decoded kind, and each kind maps to one library value.
  switch (v.type()) {
    case base::json::Value::value_t::boolean:
      return v.get<bool>();
    case base::json::Value::value_t::number_integer:
    case base::json::Value::value_t::number_unsigned:
    case base::json::Value::value_t::number_float:
      // All three number kinds become a double. An integer beyond 2^53 therefore loses precision:
      // 12345678901234567890 goes out as 12345678901234567000.
      return v.get<double>();
    case base::json::Value::value_t::string:
      return v.get_ref<const std::string&>();
    case base::json::Value::value_t::array: {
      quilla::JSONValue out = quilla::JSONValue::Array();
      // Array elements keep their order, and each one is converted in turn.
      for (const base::json::Value& item : v) out.Push(toMetadataValue(item));
      return out;
    }
    case base::json::Value::value_t::object: {
      quilla::JSONValue out = quilla::JSONValue::Object();
      // Object members are converted one by one under their names.
      for (const auto& [name, item] : v.items()) out.Set(name, toMetadataValue(item));
      return out;
    }
    default:  // null; the reader makes no other kind
      return {};
  }
}

}  // namespace

base::Result<std::optional<quilla::Metadata>> parseMetadata(std::string_view text) {
  // Blank or whitespace-only text means no metadata at all: an empty optional, not an empty
  // object.
  if (base::TrimSpace(text).empty()) return std::optional<quilla::Metadata>();
  base::Result<base::json::Value> doc = base::json::Parse(text);
  if (!doc.ok()) return doc.error();
  // JSON null parses, but it is refused with a message of its own.
  if (doc->is_null()) return base::Error::New("必须是 JSON 对象");
  if (!doc->is_object()) {
    // Any other non-object gets a message naming its kind, for example "json: cannot decode array
    // into an object".
    return base::Error::New("json: cannot decode " + base::json::KindName(*doc) +
                            " into an object");
  }
  quilla::Metadata md;
  for (const auto& [name, value] : doc->items()) md.emplace(name, toMetadataValue(value));
  return std::optional<quilla::Metadata>(std::move(md));
}

int runSend(const std::vector<std::string>& args, cli::Input& in, cli::Output& out,
            cli::Output& err) {
  std::string apiURL, to, title, body, level, metadata, idempotencyKey;
  base::Duration timeout{};
  int64_t retries = 0;
  bool json = false;

  // PEMBLET_RECIPIENT becomes the default of --to, so a --to on the command line replaces it. The
  // value is passed on as read, padding included.
  const char* recipientEnv = std::getenv("PEMBLET_RECIPIENT");
  cli::FlagSet flags("send", "用法：pemblet send [选项]", err);
  // --api-url defaults to PEMBLET_API_URL when that is set, and to the library's default origin
  // otherwise.
  flags.URL("api-url", &apiURL, envOr("PEMBLET_API_URL", quilla::DefaultServiceOrigin()),
               "佩布列 API 地址");
  flags.String("to", &to, recipientEnv ? recipientEnv : "", "接收方 10 位佩布列号");
  flags.String("title", &title, "", "消息名称");
  flags.String("body", &body, "", "消息正文；使用 - 从标准输入读取");
  flags.String("level", &level, "info", "消息等级：info、success、warning、error");
  flags.String("metadata", &metadata, "", "JSON 格式的扩展数据");
  flags.String("idempotency-key", &idempotencyKey, "", "自定义幂等键；默认自动生成");
  flags.Duration("timeout", &timeout, 10 * base::kSecond, "单次命令超时时间");
  flags.Int("retries", &retries, 3, "临时失败后的重试次数");
  flags.Bool("json", &json, false, "输出 JSON");
  // Help exits 0, and a parse error is a usage error. For both, the flag set has already written
  // to err.
  switch (flags.Parse(args)) {
    case cli::FlagSet::Outcome::kHelp: return kExitOK;
    case cli::FlagSet::Outcome::kError: return kExitUsage;
    case cli::FlagSet::Outcome::kOk: break;
  }
  // Positional arguments are refused before the key is looked at, so they win over a missing key.
  if (!flags.Args().empty()) {
    err << "send 不接受位置参数\n";
    return kExitUsage;
  }
  // A missing or blank key is a usage error.
  base::Result<std::string> key = apiKeyFromEnv();
  if (!key.ok()) {
    err << key.error().Text() << "\n";
    return kExitUsage;
  }
  const std::string apiKey = std::move(*key);
  // The timeout is checked before standard input, so a zero timeout consumes no input.
  if (timeout <= base::Duration::zero()) {
    err << "--timeout 必须大于 0\n";
    return kExitUsage;
  }
  if (body == "-") {
    // At most kMaxStdinBody bytes are read, and anything after them is left unread. A read failure
    // exits with kExitFailed.
    base::Result<std::string> data = in.ReadAtMost(kMaxStdinBody);
    if (!data.ok()) {
      err << "读取标准输入失败：" << data.error().Text() << "\n";
      return kExitFailed;
    }
    body = std::move(*data);
  }
  // Metadata is parsed only after standard input is read, so a read failure is reported ahead of
  // bad metadata.
  base::Result<std::optional<quilla::Metadata>> md = parseMetadata(metadata);
  if (!md.ok()) {
    err << "--metadata 无效：" << md.error().Text() << "\n";
    return kExitUsage;
  }

  // The client checks the base URL, the retry count and the key, and any refusal is a usage error.
  // Each HTTP exchange gets the same timeout as the whole call.
  quilla::Result<quilla::Client> client = quilla::NewClient(
      apiKey, {quilla::WithBaseURL(apiURL),
               quilla::WithHTTPClient(std::make_shared<const quilla::HTTPClient>(timeout)),
               quilla::WithMaxRetries(retries),
               quilla::WithUserAgent("pemblet-cli/" + std::string(version))});
  if (!client.ok()) {
    err << client.error().Text() << "\n";
    return kExitUsage;
  }

  // One deadline covers the whole send, including retries and the waits between them.
  auto [ctx, cancel] = quilla::WithTimeout(quilla::Context::Background(), timeout);
  std::vector<quilla::SendOption> sendOptions;
  // A blank key adds no option, and the client then sends a key of its own.
  if (!base::TrimSpace(idempotencyKey).empty()) {
    sendOptions.push_back(quilla::WithIdempotencyKey(idempotencyKey));
  }
  quilla::Message msg;
  msg.RecipientAccount = to;
  msg.Title = title;
  msg.Body = std::move(body);
  // The level is trimmed and lowered, so "  WARNING " becomes "warning". An empty result is passed
  // on as it is.
  msg.Level = base::ToLowerAscii(base::TrimSpace(level));
  // *md tests the optional inside the result. Without metadata, msg.Metadata is left unset.
  if (*md) msg.Metadata = std::move(**md);

  // Any failure from the library, validation included, is printed through printError and exits
  // with kExitFailed.
  quilla::Result<quilla::SendResult> res = client->Send(ctx, std::move(msg), sendOptions);
  if (!res.ok()) {
    printError(err, quilla::bridge::ToBase(res.error()));
    return kExitFailed;
  }
  if (!json) {
    // The id is the service's text: shown with controls escaped.
    const std::string id = base::TerminalSafe(res->MessageID);
    if (res->Duplicate) {
      out << "消息已存在：" << id << "（幂等命中）\n";
    } else {
      out << "消息已发送：" << id << "\n";
    }
    return kExitOK;
  }
  std::string line;
  // The JSON line gives the id, whether the message was a duplicate, and the idempotency key the
  // client used.
  base::json::ObjectWriter(line)
      .String("message_id", res->MessageID)
      .Bool("duplicate", res->Duplicate)
      .String("idempotency_key", res->IdempotencyKey)
      .Close();
  // writeResultLine writes the line and reports an output failure itself.
  return writeResultLine(out, err, std::move(line));
}

}  // namespace pemblet
