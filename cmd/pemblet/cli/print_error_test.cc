/*
 * Tests printError on errors built from quilla service errors and plain base errors, alone,
 * wrapped and joined. Each case is a named factory that builds its error fresh. The test prints
 * the error into an Output and compares the text byte for byte with the expected one. The cases
 * fix which request id is used when several service errors are nested: the first one found in
 * depth-first order, even if its id is empty.
 */
#include "cli/print_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "quilla/errors.h"
#include "quilla_bridge.h"

namespace pemblet {
namespace {

// Builds a quilla API error with the given fields and converts it through the bridge into a
// base::Error. Its expected text has the form "quilla: API error code (status): message", and the
// code is left out when empty.
base::Error ServiceError(std::string code, int status, std::string message,
                         std::string requestID) {
  quilla::APIError e;
  e.StatusCode = status;
  e.Code = std::move(code);
  e.Message = std::move(message);
  e.RequestID = std::move(requestID);
  return quilla::bridge::ToBase(quilla::Error::Of(std::move(e)));
}

struct PrintCase {
  std::string name;
  // A factory, so each test run builds its error fresh.
  std::function<base::Error()> make;
  std::string want;
};

std::vector<PrintCase> PrintCases() {
  auto notFound = [] { return ServiceError("not_found", 404, "no such recipient", "r-1"); };
  // The text of notFound, reused in every case that nests it.
  const std::string notFoundText = "quilla: API error not_found (404): no such recipient";
  return {
      {"ServiceErrorWithRequestID", notFound, notFoundText + "（request_id=r-1）\n"},
      {"ServiceErrorWithoutCode",
       [] { return ServiceError("", 503, "Service Unavailable", "req_0001"); },
       "quilla: API error (503): Service Unavailable（request_id=req_0001）\n"},
      {"EmptyRequestID", [] { return ServiceError("bad_level", 400, "level refused", ""); },
       "quilla: API error bad_level (400): level refused\n"},
      {"Wrapped", [&] { return base::Error::Wrap("send: %w", notFound()); },
       "send: " + notFoundText + "（request_id=r-1）\n"},
      {"WrappedTwice",
       [&] { return base::Error::Wrap("outer: %w", base::Error::Wrap("inner %w (more)", notFound())); },
       "outer: inner " + notFoundText + " (more)（request_id=r-1）\n"},
      {"Joined", [&] { return base::Error::Join({base::Error::New("first"), notFound()}); },
       "first\n" + notFoundText + "（request_id=r-1）\n"},
      {"JoinedInsideWrap",
       [&] {
         return base::Error::Wrap(
             "deliver: %w", base::Error::Join({base::Error::New("one"), notFound()}));
       },
       "deliver: one\n" + notFoundText + "（request_id=r-1）\n"},
      // The first service error found (depth first, in order) decides; a
      // later one's request id is not used.
      {"FirstServiceErrorHasNoID",
       [&] {
         // The first service error found has an empty request id, so no suffix is written, even
         // though the later notFound carries r-1.
         return base::Error::Join(
             {ServiceError("", 500, "Internal Server Error", ""), notFound()});
       },
       "quilla: API error (500): Internal Server Error\n" + notFoundText + "\n"},
      {"DepthFirstOrder",
       [] {
         // The service error wrapped inside the first joined element is found first, so r-a is
         // used. The suffix comes after the whole text, which spans both joined lines.
         return base::Error::Join(
             {base::Error::Wrap("a: %w", ServiceError("x", 409, "first", "r-a")),
              ServiceError("y", 410, "second", "r-b")});
       },
       "a: quilla: API error x (409): first\nquilla: API error y (410): second（request_id=r-a）\n"},
      {"PlainError", [] { return base::Error::New("context deadline exceeded"); },
       "context deadline exceeded\n"},
      {"ValidationErrorWithField",
       [] {
         // A validation error with a field name prints as "quilla: invalid field: message" and has
         // no request id to show.
         return quilla::bridge::ToBase(
             quilla::Error::Of(quilla::ValidationError("title", "must contain 1 to 200 characters")));
       },
       "quilla: invalid title: must contain 1 to 200 characters\n"},
      {"ValidationErrorWithoutField",
       [] { return quilla::bridge::ToBase(quilla::Error::Of(quilla::ValidationError("", "just the message"))); },
       "just the message\n"},
  };
}

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class PrintErrorTest : public testing::TestWithParam<PrintCase> {};

TEST_P(PrintErrorTest, WritesTextAndRequestID) {
  cli::Output os;
  printError(os, GetParam().make());
  EXPECT_EQ(os.str(), GetParam().want);
}

// Each instance is named after its case name, so every name must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Errors, PrintErrorTest, testing::ValuesIn(PrintCases()),
    [](const testing::TestParamInfo<PrintCase>& p) { return p.param.name; });

}  // namespace
}  // namespace pemblet
