// The library's errors.
//
// Every call that can fail returns an Error (null means success) or a
// Result<T> (a value or an Error). An error has a text and may wrap the
// errors that caused it; the two kinds a caller can act on, APIError and
// ValidationError, are found at any depth with Find<T>().
//
//   quilla::Result<quilla::SendResult> sent = client.Send(ctx, msg);
//   if (!sent.ok()) {
//     if (const auto* api = sent.error().Find<quilla::APIError>()) ...api->RequestID...
//   }
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "quilla/result.h"

namespace quilla {

// A span of time: a signed 64-bit count of nanoseconds.
using Duration = std::chrono::nanoseconds;

namespace internal {
struct Access;
struct ErrorNode;
}  // namespace internal

// A service reply with a status outside 200..299. A plain value.
struct APIError {
  int StatusCode = 0;
  std::string Code;        // the service's error code; may be empty
  std::string Message;     // the service's message, or a fallback
  std::string RequestID;   // the reply's X-Request-ID; empty when absent
  Duration RetryAfter{0};  // the wait the reply asks for; 0 when none

  // "quilla: API error <code> (<status>): <message>", or without the code
  // when it is empty.
  std::string Text() const;
  // True for 429 and for every status from 500 up: worth retrying.
  bool Temporary() const { return StatusCode == 429 || StatusCode >= 500; }
};

// An argument or setting refused before anything is sent. A plain value.
struct ValidationError {
  ValidationError(std::string field, std::string message)
      : Field(std::move(field)), Message(std::move(message)) {}
  std::string Field;    // e.g. "base URL", "recipient account"
  std::string Message;  // e.g. "must be an absolute HTTP or HTTPS URL"

  // "quilla: invalid <field>: <message>", or the message alone when the
  // field is empty.
  std::string Text() const;
};

// An error value: null for success, else an immutable error with a text,
// possibly wrapping the errors that caused it. Copies share one error; an
// Error may be copied, read and destroyed from any thread.
class Error {
 public:
  Error() = default;  // success
  // An error carrying e; its text is e.Text(). For callers that stand in
  // for a Client in their own tests.
  static Error Of(APIError e);
  static Error Of(ValidationError e);

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }
  // The full text; empty for success.
  const std::string& Text() const;

  // The first APIError or ValidationError (T is one of the two) in this
  // error or in any error it wraps, depth first; null if there is none. The
  // pointer stays valid as long as this error or a copy of it.
  template <class T>
  const T* Find() const;
  template <class T>
  bool Has() const {
    return Find<T>() != nullptr;
  }
  // True if this error is, or wraps, `target` itself (such as Canceled()).
  bool Is(const Error& target) const;

  // What a Result made from a null Error holds: "unknown error".
  static const Error& Unknown();

 private:
  friend struct internal::Access;
  explicit Error(std::shared_ptr<const internal::ErrorNode> node) : node_(std::move(node)) {}
  std::shared_ptr<const internal::ErrorNode> node_;
};

template <>
const APIError* Error::Find<APIError>() const;
template <>
const ValidationError* Error::Find<ValidationError>() const;

// The errors of an ended Context: "context canceled" and "context deadline
// exceeded". A call cut short by its context returns one of them itself,
// unwrapped; test with err.Is(quilla::Canceled()).
const Error& Canceled();
const Error& DeadlineExceeded();

}  // namespace quilla
