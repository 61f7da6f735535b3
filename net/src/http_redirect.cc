// Redirect policy: which replies are followed, where they lead, what a
// 301, 302 or 303 does to the method and body, and which headers go along
// when the target leaves the original origin.
#include <cstring>
#include <string>
#include <utility>

#include "base/text.h"
#include "http_redirect.h"
#include "net/http.h"
#include "net/url.h"
#include "url_reader.h"

namespace base::http {
namespace internal {
namespace {

std::string DefaultPort(std::string_view scheme) {
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return "";
}

bool SameOrigin(const URL& a, const URL& b) {
  const std::string pa = a.port.empty() ? DefaultPort(a.scheme) : a.port;
  const std::string pb = b.port.empty() ? DefaultPort(b.scheme) : b.port;
  return a.scheme == b.scheme && EqualFoldAscii(a.host, b.host) && pa == pb;
}

// The URL that a Location header leads to, resolved against the current one.
Result<URL> ResolveLocation(const std::string& current_wire, const std::string& location) {
  Result<URLParts> target = ReadURL(current_wire, URLReadOptions());
  if (target.ok()) target = ResolveReference(*target, location);
  if (!target.ok()) {
    return Error::New("failed to parse Location header " + Quote(RedactURL(location)) + ": " +
                      target.error().Text());
  }
  const std::string& scheme = target->scheme;
  const std::string resolved = target->Text();
  if (scheme != "http" && scheme != "https") {
    return Error::New("unsupported protocol scheme " + Quote(scheme));
  }
  auto parsed = ParseURL(resolved);
  if (!parsed.ok()) {
    return Error::Wrap("failed to parse Location header " + Quote(RedactURL(location)) + ": %w",
                       parsed.error());
  }
  return parsed;
}

}  // namespace

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string WireURL(const URL& u) {
  URL w = u;
  w.has_fragment = false;
  w.fragment.clear();
  auto encode = [](const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
      const auto b = static_cast<unsigned char>(c);
      if (b <= 0x20 || b >= 0x7f || std::strchr("\"<>\\^`{|}", c) != nullptr) {
        out += '%';
        AppendHexUpper(out, b, 2);
      } else {
        out += c;
      }
    }
    return out;
  };
  w.path = encode(w.path);
  w.query = encode(w.query);
  return w.String();
}

Error NextHop(HopPlan& hop, int status, const std::string& location, const Request& req,
              const URL& original, bool* body_dropped) {
  auto next = ResolveLocation(hop.wire_url, location);
  if (!next.ok()) return next.error();
  if (req.keep_https && original.scheme == "https" && next->scheme != "https") {
    return Error::Of(InsecureRedirect(next->Redacted()));
  }
  hop.url = std::move(next.value());
  hop.wire_url = WireURL(hop.url);
  if (status == 301 || status == 302 || status == 303) {
    // The new request carries no body; anything else becomes a GET.
    if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
    if (hop.send_body || hop.method != req.method) *body_dropped = true;
    hop.send_body = false;
  }
  // Sensitive headers go only to the origin the caller addressed; the
  // headers that describe a body leave with the body.
  const bool same_origin = SameOrigin(hop.url, original);
  hop.headers.clear();
  for (const Header& hd : req.headers) {
    if (hd.sensitive && !same_origin) continue;
    if (*body_dropped && (EqualFoldAscii(hd.name, "Content-Type") ||
                          EqualFoldAscii(hd.name, "Content-Length"))) {
      continue;
    }
    hop.headers.push_back(hd);
  }
  return Error();
}

}  // namespace internal

std::string InsecureRedirect::Text() const {
  return "redirect from https to http refused: " + Quote(location_);
}

}  // namespace base::http
