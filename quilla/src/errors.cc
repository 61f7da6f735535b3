#include "quilla/errors.h"

namespace quilla {

std::string APIError::Text() const {
  const std::string status = std::to_string(StatusCode);
  if (!Code.empty()) return "quilla: API error " + Code + " (" + status + "): " + Message;
  return "quilla: API error (" + status + "): " + Message;
}

std::string ValidationError::Text() const {
  if (Field.empty()) return Message;
  return "quilla: invalid " + Field + ": " + Message;
}

base::Error Invalid(std::string field, std::string message) {
  return base::Error::Of(ValidationError(std::move(field), std::move(message)));
}

}  // namespace quilla
