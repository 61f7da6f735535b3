/*
 * Tests the bridge in both directions. Contexts from FromBase end with their base context and its
 * error, including a call to a scripted standin server that a base cancel cuts short. Errors and
 * results from ToBase keep their text and sentinels, and their APIError and ValidationError
 * payloads stay reachable through base's wrapping and joining.
 */
#include "quilla_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/context.h"
#include "base/error.h"
#include "quilla/client.h"
#include "quilla_bridge_testing.h"
#include "standin.h"
#include "testkit/test_key.h"

namespace quilla::bridge {
namespace {

using namespace std::chrono_literals;

TEST(FromBase, EndsWithTheBaseContextAndItsError) {
  auto [cancelled, cancel] = base::WithCancel(base::Context::Background());
  const Context q = FromBase(cancelled);
  EXPECT_FALSE(q.Done());
  cancel();
  EXPECT_TRUE(q.Err().Is(Canceled()));

  // A deadline one second in the past means the base context has already expired, so the bridged
  // one ends at once with DeadlineExceeded and reports that same deadline.
  const base::TimePoint past = base::SteadyClock::now() - 1s;
  auto [expired, cancelExpired] = base::WithDeadline(base::Context::Background(), past);
  EXPECT_TRUE(FromBase(expired).Err().Is(DeadlineExceeded()));
  EXPECT_EQ(FromBase(expired).Deadline(), past);
  // A quilla child of the bridged context ends with it.
  auto [child, cancelChild] = WithTimeout(FromBase(expired), 1h);
  EXPECT_TRUE(child.Err().Is(DeadlineExceeded()));
}

TEST(FromBase, ACallEndsWhenTheBaseContextEnds) {
  standin::Server server;
  ASSERT_TRUE(server.Ok()) << server.BindError();
  server.Script({{200, R"({"status":"ok"})", {}, 30s}});
  Result<Client> client = NewClient("", {WithBaseURL(server.URL())});
  ASSERT_TRUE(client.ok()) << client.error().Text();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The lambda captures a bridged copy of ctx, so cancelling the base context on this thread ends
  // the call running on the async thread.
  auto call = std::async(std::launch::async, [&c = *client, q = FromBase(ctx)] { return c.Health(q); });
  // The cancel comes only after the server has the request, so it interrupts a call in flight
  // rather than one not yet started.
  ASSERT_TRUE(server.WaitForRequests(1, 10s));
  cancel();
  ASSERT_EQ(call.wait_for(20s), std::future_status::ready);
  const Error err = call.get().error();
  EXPECT_EQ(err.Text(), "context canceled");
  // Back in base's terms it is base's own sentinel, unwrapped.
  EXPECT_TRUE(ToBase(err).SameAs(base::Canceled()));
}

TEST(ToBase, KindsStayReachableAfterTheCallersWrapping) {
  standin::Server server;
  ASSERT_TRUE(server.Ok()) << server.BindError();
  server.Script({{409, R"({"error":{"code":"dup","message":"again"}})", {{"X-Request-ID", "r-9"}}}});
  Result<Client> client = NewClient(testkit::TestKey(), {WithBaseURL(server.URL())});
  ASSERT_TRUE(client.ok()) << client.error().Text();
  const Context bg = Context::Background();
  // A ten-digit account reaches the server and gets the scripted 409; the three-digit one below is
  // refused before anything is sent.
  const base::Error api = ToBase(client->Send(bg, Message{"1234567890", "t", "b", "", {}}).error());
  const base::Error invalid = ToBase(client->Send(bg, Message{"123", "t", "b", "", {}}).error());

  // The join puts the ValidationError in the first branch and the APIError two wraps deep in the
  // second, so the depth-first search must cross both kinds of wrapping.
  const base::Error both = base::Error::Join(
      {base::Error::Wrap("a: %w", invalid), base::Error::Wrap("b: %w", base::Error::Wrap("c: %w", api))});
  EXPECT_EQ(both.Text(),
            "a: quilla: invalid recipient account: must be a 10-digit Quilla account\n"
            "b: c: quilla: API error dup (409): again");
  ASSERT_NE(FindAPIError(both), nullptr);
  EXPECT_EQ(FindAPIError(both)->RequestID, "r-9");
  EXPECT_EQ(FindAPIError(both)->StatusCode, 409);
  ASSERT_NE(FindValidationError(both), nullptr);
  EXPECT_EQ(FindValidationError(both)->Field, "recipient account");
  EXPECT_EQ(FindAPIError(invalid), nullptr);
  EXPECT_EQ(FindValidationError(base::Error::New("plain")), nullptr);
  // A null quilla Error converts to a null base::Error.
  EXPECT_TRUE(ToBase(Error()).ok());

  // Results convert with their value or their error.
  base::Result<HealthResult> health = ToBase(client->Health(bg));
  ASSERT_TRUE(health.ok()) << health.error().Text();
  EXPECT_EQ(health->Status, "ok");
  // NewClient's key check refuses this key, and its ValidationError survives the conversion of the
  // Result.
  base::Result<Client> refused = ToBase(NewClient("not-a-live-key"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(FindValidationError(refused.error())->Field, "api key");
}

}  // namespace
}  // namespace quilla::bridge
