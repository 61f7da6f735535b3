// Sends one message through quilla and prints its message id.
//
//   quilla-consumer BASE_URL RECIPIENT
//
// The API key comes from PEMBLET_API_KEY.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <quilla/client.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quilla-consumer BASE_URL RECIPIENT\n");
    return 2;
  }
  const char* key = std::getenv("PEMBLET_API_KEY");
  auto client = quilla::NewClient(key ? key : "", {quilla::WithBaseURL(argv[1])});
  if (!client.ok()) {
    std::fprintf(stderr, "%s\n", client.error().Text().c_str());
    return 2;
  }
  quilla::Message msg;
  msg.RecipientAccount = argv[2];
  msg.Title = "installed quilla";
  msg.Body = "sent by a project built against the installed library";
  msg.Level = std::string(quilla::LevelSuccess);
  auto sent = client->Send(quilla::Context::Background(), msg);
  if (!sent.ok()) {
    std::fprintf(stderr, "%s\n", sent.error().Text().c_str());
    return 1;
  }
  std::printf("%s\n", sent->MessageID.c_str());
  return 0;
}
