// One hop's libcurl options: the URL, the callbacks, TLS verification, the
// route decided beforehand, the method, the body and the header list.
#include <curl/curl.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "base/text.h"
#include "http_internal.h"

namespace base::http::internal {
namespace {

// libcurl is given the addresses of every name it connects to (see Route),
// so its own resolver, whose thread it joins when a transfer is abandoned,
// never runs; an IPv6 literal is the one "lookup" it does without one.
int OnResolverStart(void*, void*, void* user) {
  return static_cast<const Transfer*>(user)->allow_lookup ? 0 : 1;
}

// Hands a new TLS connection's context to Request::tls_setup.
CURLcode OnTLSContext(CURL*, void* tls_context, void* user) {
  (*static_cast<const std::function<void(void*)>*>(user))(tls_context);
  return CURLE_OK;
}

}  // namespace

std::string Configure(Easy& h, Transfer& t, const Hop& hop, const Route& route,
                      const Request& req, bool keep_connection) {
  CURL* e = h.get();
  curl_easy_reset(e);
  curl_easy_setopt(e, CURLOPT_URL, hop.wire_url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!keep_connection) curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  if (req.receive_buffer > 0) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, req.receive_buffer);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    curl_easy_setopt(e, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
    curl_easy_setopt(e, CURLOPT_CAPATH, dir);
  }
  if (req.tls_setup) {
    // Refused by a libcurl whose TLS library has no such context: then the
    // connection goes on with libcurl's own checks.
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &OnTLSContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &req.tls_setup);
  }
  // The proxy is decided in PlanRoute; libcurl is not to second-guess it.
  curl_easy_setopt(e, CURLOPT_PROXY, route.proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  t.allow_lookup = route.allow_lookup;
  curl_easy_setopt(e, CURLOPT_RESOLVER_START_FUNCTION, &OnResolverStart);
  curl_easy_setopt(e, CURLOPT_RESOLVER_START_DATA, &t);
  curl_slist* names = nullptr;
  for (const std::string& entry : route.resolve) {
    curl_slist* next = curl_slist_append(names, entry.c_str());
    if (!next) {
      curl_slist_free_all(names);
      return "out of memory building the address list";
    }
    names = next;
  }
  h.SetResolve(names);

  const std::string& m = hop.method;
  const bool body = hop.send_body && req.body;
  if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if ((m != "GET" && m != "POST") || (m == "GET" && body)) {
    // A GET with a body too: the body would otherwise make libcurl POST.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  // POST, PUT and PATCH say "Content-Length: 0" when they carry nothing.
  if (body || m == "POST" || m == "PUT" || m == "PATCH") {
    const std::string* b = body ? req.body.get() : nullptr;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b ? b->size() : 0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, b ? b->data() : "");
  }

  // The caller's headers in order; then blank out what libcurl would add on
  // its own (Accept: */*, a form Content-Type, Expect: 100-continue).
  curl_slist* list = nullptr;
  bool has_accept = false;
  bool has_content_type = false;
  auto append = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  };
  bool ok = true;
  for (const Header& hd : hop.headers) {
    has_accept = has_accept || EqualFoldAscii(hd.name, "Accept");
    has_content_type = has_content_type || EqualFoldAscii(hd.name, "Content-Type");
    // "Name:" would remove the header; "Name;" sends it with an empty value.
    ok = ok && append(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  }
  if (!has_accept) ok = ok && append("Accept:");
  if (!has_content_type) ok = ok && append("Content-Type:");
  ok = ok && append("Expect:");
  h.SetHeaders(list);
  if (!ok) return "out of memory building the header list";
  return "";
}

}  // namespace base::http::internal
