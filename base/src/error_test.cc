/*
 * Tests the error type: a null error as success, Result as either a value or an error, and the
 * texts that Wrap, WithPrefix and Join build. It also covers the depth-first search for payloads,
 * comparison by identity, and errors that carry errno.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Coded carries a number, so a test can tell which of several payloads Find returned.
struct Coded : ErrorPayload {
  explicit Coded(int c) : code(c) {}
  std::string Text() const override { return "coded " + std::to_string(code); }
  int code;
};
struct Other : ErrorPayload {
  std::string Text() const override { return "other"; }
};

TEST(Error, NullIsSuccess) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.Text(), "");
  EXPECT_EQ(e.Find<Coded>(), nullptr);
}

TEST(Error, AResultHoldsAValueOrAnError) {
  const Result<std::string> value("v");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "v");
  EXPECT_FALSE(value.error());
  const Result<std::string> failed(Error::New("broken"));
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "broken");
  // Never a null error: one made from success holds "unknown error".
  const Result<std::string> none{Error()};
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "unknown error");
}

TEST(Error, WrapShowsInnerTextInPlaceOfW) {
  Error inner = Error::New("boom");
  EXPECT_EQ(Error::Wrap("read response: %w", inner).Text(), "read response: boom");
  EXPECT_EQ(Error::Wrap("%w (while sending)", inner).Text(), "boom (while sending)");
  EXPECT_EQ(Error::Wrap("no verb", inner).Text(), "no verb");
}

TEST(Error, JoinSeparatesByLineFeedAndSkipsNulls) {
  Error j = Error::Join({Error::New("a"), Error(), Error::New("b")});
  EXPECT_EQ(j.Text(), "a\nb");
  EXPECT_FALSE(Error::Join({Error(), Error()}));
  EXPECT_FALSE(Error::Join({}));
}

TEST(Error, FindSearchesDepthFirstInOrder) {
  // join( wrap(coded 1), coded 2 ): the first found is the one inside the wrap.
  Error e = Error::Join({Error::Wrap("outer: %w", Error::Of(Coded(1))), Error::Of(Coded(2))});
  ASSERT_NE(e.Find<Coded>(), nullptr);
  EXPECT_EQ(e.Find<Coded>()->code, 1);
  EXPECT_EQ(e.Find<Other>(), nullptr);
  // Texts nest in the order they are built, with the join's line feed ending up inside both
  // prefixes.
  Error deep = Error::Wrap("a: %w", Error::Wrap("b: %w", Error::Join({Error::New("x"), Error::Of(Other())})));
  EXPECT_TRUE(deep.Has<Other>());
  EXPECT_EQ(deep.Text(), "a: b: x\nother");
}

TEST(Error, IsComparesIdentity) {
  Error sentinel = Error::New("gone");
  // This error has the same text as the sentinel but is a different error, so Is must compare
  // identity rather than text.
  Error lookalike = Error::New("gone");
  Error wrapped = Error::Wrap("op: %w", sentinel);
  EXPECT_TRUE(wrapped.Is(sentinel));
  EXPECT_FALSE(wrapped.Is(lookalike));
}

TEST(Error, OsErrorKeepsErrno) {
  // The OsError payload survives the wrap, so a caller can still reach the errno through Find.
  Error e = Error::Wrap("open config: %w", Error::Os("open /etc/x", EACCES));
  const OsError* os = e.Find<OsError>();
  ASSERT_NE(os, nullptr);
  EXPECT_TRUE(os->PermissionDenied());
  EXPECT_EQ(e.Text(), "open config: open /etc/x: Permission denied");
}

// The platform unit's failures: with an errno value an OsError, without one
// the bare text.
TEST(Error, FromSystem) {
  Error os = Error::FromSystem("statvfs /x", ENOENT);
  ASSERT_NE(os.Find<OsError>(), nullptr);
  EXPECT_EQ(os.Text(), "statvfs /x: No such file or directory");
  Error plain = Error::FromSystem("getloadavg failed", 0);
  EXPECT_EQ(plain.Find<OsError>(), nullptr);
  EXPECT_EQ(plain.Text(), "getloadavg failed");
}

TEST(Result, HoldsValueOrError) {
  // Both a plain value and an Error convert implicitly to a Result.
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Error::New("no");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "no");
}

}  // namespace
}  // namespace base

namespace base {
namespace {

TEST(Error, WithPrefixIsLiteralAndKeepsTheCause) {
  const Error inner = Error::Of(Coded(7));
  // WithPrefix does not look for "%w", so it stays in the text as written, and the inner error is
  // still found as a cause.
  const Error e = Error::WithPrefix("100%w done: ", inner);
  EXPECT_EQ(e.Text(), "100%w done: coded 7");
  ASSERT_NE(e.Find<Coded>(), nullptr);
  EXPECT_EQ(e.Find<Coded>()->code, 7);
}

}  // namespace
}  // namespace base
