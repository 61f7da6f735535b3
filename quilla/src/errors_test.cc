/*
 * Tests the library's error handle. A null error means success, but a Result built from one
 * reports "unknown error". APIError and ValidationError payloads must stay findable through base's
 * Wrap and Join, and copies share one payload. The tests also check the text formats, and that
 * Canceled and DeadlineExceeded map to the same handles in both directions through Access.
 */
#include "quilla/errors.h"

#include <gtest/gtest.h>

#include <string>

#include "access.h"

namespace quilla {
namespace {

using namespace std::chrono_literals;

TEST(Error, NullIsSuccess) {
  const Error none;
  EXPECT_TRUE(none.ok());
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Text(), "");
  EXPECT_EQ(none.Find<APIError>(), nullptr);
  EXPECT_FALSE(none.Is(Canceled()));
  // A Result never holds a null error.
  const Result<int> r{Error()};
  EXPECT_FALSE(r.ok());
  // The Result holds an error with the text "unknown error" in place of the null it was given.
  EXPECT_EQ(r.error().Text(), "unknown error");
}

TEST(Error, KindsAreFoundThroughWrappingAndJoining) {
  APIError api;
  api.StatusCode = 503;
  api.Message = "later";
  api.RequestID = "r-1";
  api.RetryAfter = 2s;
  const Error apiErr = Error::Of(api);
  // Code is empty here, so nothing stands between "API error" and the status in parentheses.
  EXPECT_EQ(apiErr.Text(), "quilla: API error (503): later");
  ASSERT_NE(apiErr.Find<APIError>(), nullptr);
  EXPECT_EQ(apiErr.Find<APIError>()->RetryAfter, 2s);
  EXPECT_EQ(apiErr.Find<ValidationError>(), nullptr);

  const Error invalid = Error::Of(ValidationError("title", "must contain 1 to 200 characters"));
  // The library wraps and joins in base's terms; the kinds stay reachable.
  const Error joined = internal::Access::Wrap(base::Error::Join(
      {base::Error::Wrap("first: %w", internal::Access::Base(invalid)),
       base::Error::Wrap("second: %w", base::Error::Wrap("deeper: %w", internal::Access::Base(apiErr)))}));
  // Join puts a newline between the texts of its parts, and each %w prefix stays in front of the
  // text it wraps.
  EXPECT_EQ(joined.Text(),
            "first: quilla: invalid title: must contain 1 to 200 characters\n"
            "second: deeper: quilla: API error (503): later");
  // Has and Find reach into both branches of the join, including the payload that is wrapped two
  // levels deep.
  ASSERT_TRUE(joined.Has<APIError>());
  EXPECT_EQ(joined.Find<APIError>()->RequestID, "r-1");
  ASSERT_TRUE(joined.Has<ValidationError>());
  EXPECT_EQ(joined.Find<ValidationError>()->Field, "title");
  EXPECT_FALSE(joined.Is(Canceled()));

  // Copies share the error and outlive the original.
  const APIError* found = nullptr;
  Error copy;
  {
    const Error original = joined;
    copy = original;
    found = original.Find<APIError>();
  }
  // The equal addresses show that the copy shares the payload rather than holding its own, and
  // that the payload outlives the destroyed original.
  EXPECT_EQ(copy.Find<APIError>(), found);
}

TEST(Error, Texts) {
  const struct {
    std::string got;
    std::string want;
  } cases[] = {
      {ValidationError("", "plain message").Text(), "plain message"},
      {ValidationError("max retries", "must be between 0 and 10").Text(),
       "quilla: invalid max retries: must be between 0 and 10"},
      {APIError{400, "bad_level", "level refused", "", {}}.Text(),
       "quilla: API error bad_level (400): level refused"},
      {APIError{500, "", "Internal Server Error", "", {}}.Text(),
       "quilla: API error (500): Internal Server Error"},
      {Canceled().Text(), "context canceled"},
      {DeadlineExceeded().Text(), "context deadline exceeded"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Error, ContextErrorsKeepTheirIdentityAcrossTheEdge) {
  EXPECT_TRUE(internal::Access::Wrap(base::Canceled()).Is(Canceled()));
  EXPECT_TRUE(internal::Access::Wrap(base::DeadlineExceeded()).Is(DeadlineExceeded()));
  EXPECT_TRUE(internal::Access::Base(Canceled()).SameAs(base::Canceled()));
  // Is sees through base's wrapping: the "call: " prefix does not hide the DeadlineExceeded
  // underneath.
  const Error wrapped =
      internal::Access::Wrap(base::Error::Wrap("call: %w", base::DeadlineExceeded()));
  EXPECT_TRUE(wrapped.Is(DeadlineExceeded()));
  EXPECT_FALSE(wrapped.Is(Canceled()));
}

}  // namespace
}  // namespace quilla
