// URLs from outside: a request's URL, a redirect's Location and a proxy
// setting. Parsing, reading and resolving must never crash, and a parsed
// URL's text on the wire must parse again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http_redirect.h"
#include "net/url.h"
#include "url_reader.h"

namespace {

using base::http::internal::ReadURL;
using base::http::internal::ResolveReference;
using base::http::internal::URLParts;
using base::http::internal::URLReadOptions;

// What a redirect would go on with: the text, parsed as the client does.
void Use(const URLParts& u) {
  if (!u.host) return;
  auto parsed = base::http::ParseURL(u.Text());
  if (parsed.ok()) (void)base::http::internal::WireURL(*parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the base, the rest the reference.
  const size_t nl = input.find('\n');
  const std::string_view first = input.substr(0, nl);
  const std::string_view rest = nl == std::string_view::npos ? "" : input.substr(nl + 1);

  (void)base::http::RedactURL(input);
  auto parsed = base::http::ParseURL(first);
  if (parsed.ok()) {
    (void)parsed->Redacted();
    auto wire = base::http::ParseURL(base::http::internal::WireURL(*parsed));
    if (!wire.ok()) std::abort();
  }
  for (const URLReadOptions& opts : {URLReadOptions{}, URLReadOptions{true, true, false}}) {
    auto u = ReadURL(first, opts);
    if (u.ok()) Use(*u);
  }
  auto base_url = ReadURL(first, URLReadOptions{});
  if (base_url.ok()) {
    auto target = ResolveReference(*base_url, rest);
    if (target.ok()) Use(*target);
  }
  return 0;
}
