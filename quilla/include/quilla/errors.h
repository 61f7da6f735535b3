// The library's error types. Both travel inside base::Error values and can be
// found at any depth with err.Find<quilla::APIError>() and so on.
#pragma once

#include <string>

#include "base/duration.h"
#include "base/error.h"

namespace quilla {

// A service reply with a status outside 200..299.
class APIError : public base::ErrorPayload {
 public:
  int StatusCode = 0;
  std::string Code;        // the service's error code; may be empty
  std::string Message;     // the service's message, or a fallback
  std::string RequestID;   // the reply's X-Request-ID; empty when absent
  base::Duration RetryAfter{0};  // the wait the reply asks for; 0 when none

  // "quilla: API error <code> (<status>): <message>", or without the code
  // when it is empty.
  std::string Text() const override;
  // True for 429 and for every status from 500 up: worth retrying.
  bool Temporary() const { return StatusCode == 429 || StatusCode >= 500; }
};

// An argument or setting refused before anything is sent.
class ValidationError : public base::ErrorPayload {
 public:
  ValidationError(std::string field, std::string message)
      : Field(std::move(field)), Message(std::move(message)) {}
  std::string Field;    // e.g. "base URL", "recipient account"
  std::string Message;  // e.g. "must be an absolute HTTP or HTTPS URL"

  // "quilla: invalid <field>: <message>", or the message alone when the
  // field is empty.
  std::string Text() const override;
};

// Shorthand for a base::Error carrying a ValidationError.
base::Error Invalid(std::string field, std::string message);

}  // namespace quilla
