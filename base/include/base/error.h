// Errors as values.
//
// An Error is a cheap, immutable, copyable handle; a null handle means
// success. An error may carry
//   - a message (a leaf),
//   - a wrapped cause ("prefix: %w"), whose text replaces the %w,
//   - a list of joined errors, whose texts are joined with line feeds,
//   - a typed payload (any class derived from ErrorPayload).
// Wrapped and joined errors stay reachable: Find<T>() searches the tree
// depth first, in order, and returns the first payload of type T.
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quilla/result.h"

namespace base {

// Base of every typed error payload. Text() is the error's own text.
class ErrorPayload {
 public:
  virtual ~ErrorPayload() = default;
  virtual std::string Text() const = 0;
};

class Error {
 public:
  Error() = default;  // success

  // A plain error with a fixed text.
  static Error New(std::string text);
  // A typed error; the payload's Text() becomes the error's text.
  template <class T>
  static Error Of(T payload) {
    return FromPayload(std::make_shared<const T>(std::move(payload)));
  }
  static Error FromPayload(std::shared_ptr<const ErrorPayload> payload);
  // Wraps `inner`: `format` holds "%w" once, which shows the inner text.
  // Wrapping a success gives a plain error with "%w" replaced by "<nil>".
  static Error Wrap(std::string_view format, Error inner);
  // Wraps `inner` with a literal prefix: the text is prefix + inner's text,
  // whatever the prefix holds (a "%w" in it stays as it is).
  static Error WithPrefix(std::string_view prefix, Error inner);
  // Joins the non-null errors; the result is null if all are null.
  static Error Join(std::vector<Error> errors);
  // An operating-system error: "<op>: <strerror(code)>".
  static Error Os(std::string op, int code);
  // A failed request to the system as the platform unit reports it (a call
  // and an errno value): Os(call, code), or the plain text `call` when the
  // system gave no errno value (code 0).
  static Error FromSystem(std::string call, int code);
  // What a Result made from a null Error holds: "unknown error".
  static Error Unknown();

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The full text; empty for success.
  const std::string& Text() const;

  // The payload of this error itself (not of its causes), or null.
  const ErrorPayload* Payload() const;
  // The wrapped cause (for Wrap) or the joined errors (for Join).
  std::vector<Error> Causes() const;

  // Depth-first search for a payload of type T.
  template <class T>
  const T* Find() const {
    const T* found = nullptr;
    Visit([&found](const Error& e) {
      if (const auto* p = dynamic_cast<const T*>(e.Payload())) {
        found = p;
        return true;
      }
      return false;
    });
    return found;
  }
  template <class T>
  bool Has() const {
    return Find<T>() != nullptr;
  }
  // True if this error or any error inside it is the very same error as
  // `target` (identity, as for sentinel errors such as the context errors).
  bool Is(const Error& target) const;

  // Calls fn on this error and every error inside it, depth first, until fn
  // returns true. Returns whether fn returned true.
  template <class Fn>
  bool Visit(Fn&& fn) const {
    if (!node_) return false;
    if (fn(*this)) return true;
    for (const Error& c : Causes()) {
      if (c.Visit(fn)) return true;
    }
    return false;
  }

  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// An error from the operating system, with its errno value.
class OsError : public ErrorPayload {
 public:
  OsError(std::string op, int code) : op_(std::move(op)), code_(code) {}
  std::string Text() const override;
  int Code() const { return code_; }
  bool PermissionDenied() const { return code_ == EACCES || code_ == EPERM; }
  bool NotExist() const { return code_ == ENOENT; }

 private:
  std::string op_;
  int code_;
};

// A value or an error: the client library's Result over base's Error.
template <class T>
using Result = quilla::Result<T, Error>;

}  // namespace base
