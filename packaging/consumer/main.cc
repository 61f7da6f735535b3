// Sends one message through quilla and prints its message id.
//
//   quilla-consumer BASE_URL RECIPIENT
//
// The API key comes from PEMBLET_API_KEY. The program has a base:: and a
// port:: of its own (own_units.h), as any program may: they must neither
// clash with quilla's internals nor be replaced by them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <quilla/client.h>

#include "own_units.h"

// The installed package shows quilla's own headers only.
#if __has_include(<base/error.h>) || __has_include(<quilla/base/error.h>) || \
    __has_include(<port/port.h>)
#error "the installed quilla shows headers other than its own"
#endif

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quilla-consumer BASE_URL RECIPIENT\n");
    return 2;
  }
  if (const std::string wrong = CheckOwnUnits(); !wrong.empty()) {
    std::fprintf(stderr, "%s\n", wrong.c_str());
    return 3;
  }
  const char* key = std::getenv("PEMBLET_API_KEY");
  auto http = std::make_shared<const quilla::HTTPClient>(std::chrono::seconds(20));
  auto client = quilla::NewClient(key ? key : "",
                                  {quilla::WithBaseURL(argv[1]), quilla::WithHTTPClient(http)});
  if (!client.ok()) {
    std::fprintf(stderr, "%s\n", client.error().Text().c_str());
    return 2;
  }
  quilla::Message msg;
  msg.RecipientAccount = argv[2];
  msg.Title = "installed quilla";
  msg.Body = "sent by a project built against the installed library";
  msg.Level = std::string(quilla::LevelSuccess);
  msg.Metadata = {{"source", "consumer"},
                  {"attempt", 1},
                  {"tags", quilla::JSONValue::Array({"a", true})}};
  auto [ctx, cancel] = quilla::WithTimeout(quilla::Context::Background(), std::chrono::seconds(30));
  auto sent = client->Send(ctx, msg);
  if (!sent.ok()) {
    std::fprintf(stderr, "%s\n", sent.error().Text().c_str());
    if (const auto* api = sent.error().Find<quilla::APIError>()) {
      std::fprintf(stderr, "request id: %s\n", api->RequestID.c_str());
    }
    return 1;
  }
  std::printf("%s\n", sent->MessageID.c_str());
  return 0;
}
