// A hop's route through the client: a loopback target goes direct whatever
// the proxy variables say.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "base/context.h"
#include "http_testing.h"
#include "net/http.h"
#include "testkit/peers.h"

namespace base::http {
namespace {

TEST(HttpClient, LoopbackIsNeverProxied) {
  TestServer srv;
  testkit::RefusedPort refused;
  const std::string proxy = refused.URL();
  ASSERT_EQ(setenv("http_proxy", proxy.c_str(), 1), 0);
  ASSERT_EQ(setenv("ALL_PROXY", proxy.c_str(), 1), 0);
  auto resp = Client(10 * kSecond).Do(Context::Background(), Get(srv.URL("/echo")));
  unsetenv("http_proxy");
  unsetenv("ALL_PROXY");
  ASSERT_TRUE(resp.ok()) << resp.error().Text();
  EXPECT_EQ(resp->status, 200);
}

}  // namespace
}  // namespace base::http
