// The library's error values over base's.
#include "quilla/errors.h"

#include "access.h"

namespace quilla {

// Example: StatusCode 400, Code "bad_level" and Message "level refused" give "quilla: API error
// bad_level (400): level refused". With an empty Code, the code and its space are left out.
std::string APIError::Text() const {
  const std::string status = std::to_string(StatusCode);
  if (!Code.empty()) return "quilla: API error " + Code + " (" + status + "): " + Message;
  return "quilla: API error (" + status + "): " + Message;
}

std::string ValidationError::Text() const {
  // With no field, the message stands alone, without the "quilla: invalid" prefix.
  if (Field.empty()) return Message;
  return "quilla: invalid " + Field + ": " + Message;
}

// Returns base's error, not the library's, for code that works in base's terms, such as
// validateMessage.
base::Error Invalid(std::string field, std::string message) {
  return base::Error::FromPayload(std::make_shared<const internal::ValidationErrorPayload>(
      ValidationError(std::move(field), std::move(message))));
}

// The kind is stored as a payload inside a base error; that payload is what Find and Has search
// for later, even through wrapping and joining.
Error Error::Of(APIError e) {
  return internal::Access::Wrap(
      base::Error::FromPayload(std::make_shared<const internal::APIErrorPayload>(std::move(e))));
}

Error Error::Of(ValidationError e) {
  return internal::Access::Wrap(base::Error::FromPayload(
      std::make_shared<const internal::ValidationErrorPayload>(std::move(e))));
}

// A null error yields a reference to a static empty string, so the returned reference stays valid.
const std::string& Error::Text() const {
  static const std::string empty;
  return node_ ? node_->err.Text() : empty;
}

// Finds the first matching payload anywhere in the wrapped base error and returns a pointer into
// it. Copies of the error share that payload, so the pointer stays valid as long as any copy
// lives.
template <>
const APIError* Error::Find<APIError>() const {
  if (!node_) return nullptr;
  const auto* p = node_->err.Find<internal::APIErrorPayload>();
  return p ? &p->value : nullptr;
}

template <>
const ValidationError* Error::Find<ValidationError>() const {
  if (!node_) return nullptr;
  const auto* p = node_->err.Find<internal::ValidationErrorPayload>();
  return p ? &p->value : nullptr;
}

// A null on either side never matches, not even when both are null.
bool Error::Is(const Error& target) const {
  if (!node_ || !target.node_) return false;
  return node_->err.Is(target.node_->err);
}

// Hold is used rather than Wrap, because Wrap maps base::Canceled back to this function and would
// re-enter it during its own static initialization.
const Error& Canceled() {
  static const Error err = internal::Access::Hold(base::Canceled());
  return err;
}

const Error& DeadlineExceeded() {
  static const Error err = internal::Access::Hold(base::DeadlineExceeded());
  return err;
}

const Error& Error::Unknown() {
  static const Error err = internal::Access::Wrap(base::Error::Unknown());
  return err;
}

namespace internal {

// A null base error becomes a null Error, which means success.
Error Access::Wrap(base::Error err) {
  if (!err) return Error();
  // The context errors come back as the very handles callers compare with.
  if (err.SameAs(base::Canceled())) return quilla::Canceled();
  if (err.SameAs(base::DeadlineExceeded())) return quilla::DeadlineExceeded();
  return Hold(std::move(err));
}

// A null error maps to a static null base error, so callers always get a valid reference.
const base::Error& Access::Base(const Error& err) {
  static const base::Error none;
  return err.node_ ? err.node_->err : none;
}

}  // namespace internal
}  // namespace quilla
