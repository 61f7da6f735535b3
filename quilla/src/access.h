// What stands behind the library's public handles: its Error, Context,
// CancelFunc and HTTPClient are opaque handles on base's error values,
// contexts and HTTP client. Access converts between the two sides at the
// edge of the library; the error payloads carry APIError and
// ValidationError through base::Error trees. Private to the library (and
// to its bridge and tests).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "net/http.h"
#include "quilla/client.h"
#include "quilla/context.h"
#include "quilla/errors.h"

namespace quilla {
namespace internal {

struct ErrorNode {
  base::Error err;  // never null
};

struct ContextNode {
  base::Context ctx;
};

struct CancelNode {
  base::CancelFunc cancel;  // ends the context when the node goes
};

struct HTTPClientNode {
  base::http::Client client;
};

// The payloads that carry the library's error kinds inside base::Error
// values; Find<APIErrorPayload>() and so on look for them.
class APIErrorPayload : public base::ErrorPayload {
 public:
  explicit APIErrorPayload(APIError e) : value(std::move(e)) {}
  std::string Text() const override { return value.Text(); }
  APIError value;
};

class ValidationErrorPayload : public base::ErrorPayload {
 public:
  explicit ValidationErrorPayload(ValidationError e) : value(std::move(e)) {}
  std::string Text() const override { return value.Text(); }
  ValidationError value;
};

struct Access {
  // Null stays null; the context errors become Canceled() and
  // DeadlineExceeded() themselves.
  static Error Wrap(base::Error err);
  // A handle on err as it is (not null).
  static Error Hold(base::Error err) {
    return Error(std::make_shared<const ErrorNode>(ErrorNode{std::move(err)}));
  }
  static const base::Error& Base(const Error& err);
  template <class T>
  static Result<T> Wrap(base::Result<T> r) {
    if (!r.ok()) return Wrap(r.error());
    return std::move(*r);
  }

  static Context Wrap(base::Context ctx) {
    return Context(std::make_shared<const ContextNode>(ContextNode{std::move(ctx)}));
  }
  static const base::Context& Base(const Context& ctx);
  static CancelableContext Wrap(base::CancelableContext c) {
    return {Wrap(std::move(c.ctx)),
            CancelFunc(std::make_shared<const CancelNode>(CancelNode{std::move(c.cancel)}))};
  }

  static const base::http::Client& Base(const HTTPClient& c) { return c.node_->client; }
};

}  // namespace internal

// A base::Error carrying a ValidationError.
base::Error Invalid(std::string field, std::string message);

}  // namespace quilla
