/*
 * Builds errors as shared, immutable trees. A non-null Error points to a Node that holds its text,
 * an optional payload and the errors it wraps or joins. A null Error means success and reads as
 * empty text, no payload and no causes. Each node's text is fixed when the node is made, by
 * copying in the causes' texts.
 */
#include "base/error.h"

#include "port/port.h"

namespace base {

struct Error::Node {
  std::string text;
  std::shared_ptr<const ErrorPayload> payload;
  std::vector<Error> causes;  // one for a wrap, several for a join
};

namespace {
// Text returns a reference, so a null error needs a lasting empty string to refer to.
const std::string kEmpty;
}

Error Error::New(std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  return Error(std::move(n));
}

Error Error::FromPayload(std::shared_ptr<const ErrorPayload> payload) {
  auto n = std::make_shared<Node>();
  // A null payload still yields an error, whose text is "unknown error".
  n->text = payload ? payload->Text() : std::string("unknown error");
  n->payload = std::move(payload);
  return Error(std::move(n));
}

Error Error::Wrap(std::string_view format, Error inner) {
  auto n = std::make_shared<Node>();
  const std::string_view inner_text = inner ? std::string_view(inner.Text()) : "<nil>";
  // Only the first "%w" takes the inner text. Without one, the format is the whole text, but the
  // inner error is still kept as a cause. A null inner is written as "<nil>" and not kept.
  const size_t at = format.find("%w");
  if (at == std::string_view::npos) {
    n->text = std::string(format);
  } else {
    n->text.reserve(format.size() + inner_text.size());
    n->text.append(format.substr(0, at));
    n->text.append(inner_text);
    n->text.append(format.substr(at + 2));
  }
  if (inner) n->causes.push_back(std::move(inner));
  return Error(std::move(n));
}

Error Error::WithPrefix(std::string_view prefix, Error inner) {
  auto n = std::make_shared<Node>();
  n->text = std::string(prefix) + (inner ? inner.Text() : std::string("<nil>"));
  if (inner) n->causes.push_back(std::move(inner));
  return Error(std::move(n));
}

Error Error::Join(std::vector<Error> errors) {
  auto n = std::make_shared<Node>();
  for (Error& e : errors) {
    if (!e) continue;
    // A line feed goes before every kept text except the first, so a, null, b gives "a\nb". If
    // nothing is kept, the result is null.
    if (!n->causes.empty()) n->text.push_back('\n');
    n->text.append(e.Text());
    n->causes.push_back(std::move(e));
  }
  if (n->causes.empty()) return Error();
  return Error(std::move(n));
}

Error Error::Os(std::string op, int code) { return Error::Of(OsError(std::move(op), code)); }

Error Error::FromSystem(std::string call, int code) {
  // A code of zero means there is no errno value, so the text stands alone.
  return code != 0 ? Os(std::move(call), code) : New(std::move(call));
}

Error Error::Unknown() { return New("unknown error"); }

const std::string& Error::Text() const { return node_ ? node_->text : kEmpty; }

const ErrorPayload* Error::Payload() const { return node_ ? node_->payload.get() : nullptr; }

std::vector<Error> Error::Causes() const { return node_ ? node_->causes : std::vector<Error>{}; }

bool Error::Is(const Error& target) const {
  // A null target matches only a null error.
  if (!target) return !node_;
  return Visit([&target](const Error& e) { return e.SameAs(target); });
}

std::string OsError::Text() const {
  std::string msg = port::ErrnoText(code_);
  if (op_.empty()) return msg;
  return op_ + ": " + msg;
}

}  // namespace base
