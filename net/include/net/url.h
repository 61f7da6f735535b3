// Absolute URLs: parsing into parts that keep the bytes they were given,
// and the text of a URL with its password hidden, for messages.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base::http {

// A parsed absolute URL.
struct URL {
  std::string scheme;    // lower case
  std::string userinfo;  // "user:pass" or empty
  std::string host;      // without brackets for IPv6
  std::string port;      // empty when not given
  std::string path;      // may be empty; else begins with '/'
  std::string query;     // without '?'
  std::string fragment;  // without '#'
  // Whether a '?' / '#' was present: "http://h/?" has an empty query with
  // has_query set, "http://h/" has none. String() keeps the difference.
  bool has_query = false;
  bool has_fragment = false;

  std::string String() const;
  // The same with the password replaced by "xxxxx", for messages.
  std::string Redacted() const;
};
// Parses an absolute URL (scheme://host...) or refuses it. The parts keep
// the bytes they were given (percent escapes are not decoded); only the
// scheme is lower-cased. A missing host, a port that is not all digits, a
// control character or a character not allowed in the host or userinfo is
// refused with `parse "<text>": <reason>`, the text shown as RedactURL
// shows it.
Result<URL> ParseURL(std::string_view text);

// The text of a URL, whether it parses or not, with the password replaced
// by "xxxxx" as URL::Redacted does ("http://user:xxxxx@host/"); the parts
// are split as ParseURL splits them. Also takes a reference that starts
// with "//" and a proxy setting without scheme ("user:pass@proxy:3128").
// Text without a password is returned unchanged. For every URL shown in a
// message.
std::string RedactURL(std::string_view text);

}  // namespace base::http
