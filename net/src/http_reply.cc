// Reading a reply: the status line and header lines that libcurl hands
// over (interim replies, folded lines and trailers included), the body with
// its limit, sink and refusal, and the names and reason phrases of replies.
#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "http_internal.h"
#include "net/http.h"

namespace base::http {
namespace internal {
namespace {

// The body of a redirect is skipped; a longer one ends that hop's transfer.
constexpr size_t kMaxSkippedRedirectBody = 64 * 1024;

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

std::string TrimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (t->expect_status) {
    // libcurl hands over the status line of each reply it reads: the first,
    // and the real one after an interim reply.
    t->expect_status = false;
    t->status = 0;
    t->headers.clear();
    const size_t sp = line.find(' ');
    if (line.substr(0, 5) == "HTTP/" && sp != std::string_view::npos) {
      int code = 0;
      size_t i = sp + 1;
      for (; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
        code = code * 10 + (line[i] - '0');
      }
      t->status = code;
    }
    return len;
  }
  if (t->headers_done) return len;  // trailers
  if (line.empty()) {
    if (t->status >= 100 && t->status < 200) {
      t->expect_status = true;  // an interim reply; the real one follows
      return len;
    }
    t->headers_done = true;
    const std::string* loc = t->FirstHeader("Location");
    t->redirect = IsRedirectStatus(t->status) && loc != nullptr && !loc->empty();
    if (!t->redirect && *t->accept && !(*t->accept)(t->status)) {
      // A short count ends the transfer here, before any body is read.
      t->body_refused = true;
      return 0;
    }
    return len;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
    // An obsolete folded continuation of the previous header.
    std::string& v = t->headers.back().second;
    const std::string more = TrimOWS(line);
    if (!more.empty()) {
      if (!v.empty()) v += ' ';
      v += more;
    }
    return len;
  }
  const size_t colon = line.find(':');
  // A line without a proper field name ("HTTP/1.1 200 OK" among the
  // headers, say) is not a header.
  if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return len;
  t->headers.emplace_back(std::string(line.substr(0, colon)), TrimOWS(line.substr(colon + 1)));
  return len;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (!t->headers_done) return len;
  if (t->redirect) {
    t->skipped += len;
    return t->skipped > kMaxSkippedRedirectBody ? 0 : len;
  }
  const size_t take = std::min(len, t->cap - t->delivered);
  if (take > 0) {
    const std::string_view chunk(data, take);
    if (*t->sink) {
      if (Error err = (*t->sink)(chunk)) {
        t->sink_error = std::move(err);
        return 0;
      }
    } else {
      t->body->append(chunk);
    }
    t->delivered += take;
  }
  if (t->delivered >= t->cap) {
    // One byte beyond the limit has been read: that is enough to know.
    t->too_large = true;
    return 0;
  }
  return len;
}

}  // namespace internal

std::optional<std::string> Response::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFoldAscii(n, name)) return v;
  }
  return std::nullopt;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

bool ValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

std::string CanonicalHeaderName(std::string_view name) {
  if (!internal::IsToken(name)) return std::string(name);  // not a header name: leave it be
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

}  // namespace base::http
