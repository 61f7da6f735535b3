// A value or an error.
//
// Result<T> holds either a T or an Error; a Result made from a null Error
// holds Error::Unknown() instead ("unknown error"), so ok() is true exactly
// when there is a value. The error type is quilla::Error unless named: E
// must convert to bool (true for an error) and have a static Unknown().
// Needs nothing but the standard library, so that code beneath quilla can
// use the same template with an error type of its own. Not safe to change
// from one thread while another reads it (like any value).
#pragma once

#include <optional>
#include <utility>

namespace quilla {

class Error;

template <class T, class E = Error>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : error_(std::move(error)) {  // NOLINT: implicit by design
    if (!error_) error_ = E::Unknown();
  }

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return error_; }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  E error_;
};

}  // namespace quilla
