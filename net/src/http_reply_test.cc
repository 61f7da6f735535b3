#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "net/http.h"

namespace base::http {
namespace {

TEST(HttpReply, ReasonPhrases) {
  const std::pair<int, std::string_view> cases[] = {
      {200, "OK"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {404, "Not Found"},
      {409, "Conflict"},
      {413, "Request Entity Too Large"},
      {418, "I'm a teapot"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {511, "Network Authentication Required"},
      {0, ""},
      {299, ""},
      {306, ""},
      {599, ""},
  };
  for (const auto& [status, want] : cases) EXPECT_EQ(ReasonPhrase(status), want) << status;
}

TEST(HttpReply, CanonicalHeaderName) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"content-type", "Content-Type"}, {"X-API-KEY", "X-Api-Key"},
      {"x-request-id", "X-Request-Id"}, {"accept", "Accept"},
      {"a--b", "A--B"},                 {"www-authenticate", "Www-Authenticate"},
      {"has space", "has space"},       {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalHeaderName(in), want) << in;
}

}  // namespace
}  // namespace base::http
