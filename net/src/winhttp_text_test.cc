/*
 * Checks the two helpers of winhttp_text.h against fixed expectations. WinHttpFailureText runs
 * over a table of codes, each paired with one of three contexts and some TLS flags, and must give
 * libcurl's wording. ParseRawHeaders gets one raw head and must give its fields.
 */
#include "winhttp_text.h"

#include <gtest/gtest.h>
#include <winhttp.h>

namespace base::http::internal {
namespace {

TEST(WinHttpFailureText, SaysWhatLibcurlSaysForTheSameFailure) {
  FailureContext direct;
  direct.host = direct.target_host = "localhost";
  direct.port = "8443";
  direct.elapsed_ms = 3;
  // Differs from direct only in the server the hop connects to, so the proxy's host and port are
  // named while target_host stays localhost.
  FailureContext proxied = direct;
  proxied.host = "proxy.test";
  proxied.port = "3128";
  proxied.via_proxy = true;
  // A head seen and 10 bytes received turn a connection error into the outstanding-data text and
  // put 10 into the timeout text.
  FailureContext reading = direct;
  reading.head_seen = true;
  reading.received = 10;
  struct Case {
    DWORD code;
    FailureContext context;
    // Kept apart from context and copied in by the loop, so each case sets secure_flags on its
    // own.
    DWORD flags;
    std::string want;
  };
  // An expired date wins over a wrong name when both flags are set. A name mismatch through a
  // proxy names the target host. A code with no wording of its own falls back to its number.
  const Case cases[] = {
      {ERROR_WINHTTP_CANNOT_CONNECT, direct, 0,
       "Failed to connect to localhost port 8443 after 3 ms: Couldn't connect to server "
       "(connection refused)"},
      {ERROR_WINHTTP_CANNOT_CONNECT, proxied, 0,
       "Failed to connect to proxy.test port 3128 after 3 ms: Couldn't connect to server "
       "(connection refused)"},
      {ERROR_WINHTTP_NAME_NOT_RESOLVED, direct, 0, "Could not resolve host: localhost"},
      {ERROR_WINHTTP_NAME_NOT_RESOLVED, proxied, 0, "Could not resolve proxy: proxy.test"},
      {ERROR_WINHTTP_TIMEOUT, reading, 0,
       "Operation timed out after 3 milliseconds with 10 bytes received"},
      {WSAETIMEDOUT, direct, 0, "Operation timed out after 3 milliseconds with 0 bytes received"},
      {ERROR_WINHTTP_CONNECTION_ERROR, direct, 0, "Empty reply from server"},
      {ERROR_WINHTTP_CONNECTION_ERROR, reading, 0,
       "transfer closed with outstanding read data remaining"},
      {ERROR_WINHTTP_SECURE_FAILURE, direct, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
       "SSL certificate problem: unable to get local issuer certificate"},
      {ERROR_WINHTTP_SECURE_FAILURE, direct,
       WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID |
           WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID,
       "SSL certificate problem: certificate has expired"},
      {ERROR_WINHTTP_SECURE_FAILURE, proxied, WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID,
       "SSL: no alternative certificate subject name matches target host name 'localhost'"},
      {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, direct, 0,
       "SSL certificate problem: certificate has expired"},
      {ERROR_WINHTTP_SECURE_INVALID_CA, direct, 0,
       "SSL certificate problem: unable to get local issuer certificate"},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, direct, 0,
       "SSL connect error: the TLS handshake failed or the server's certificate was refused "
       "(untrusted, expired or for another name)"},
      {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, direct, 0, "Weird server reply"},
      {ERROR_WINHTTP_SHUTDOWN, direct, 0, "WinHTTP error 12012"},
  };
  for (const Case& c : cases) {
    FailureContext context = c.context;
    context.secure_flags = c.flags;
    // Streaming the code names the failing case.
    EXPECT_EQ(WinHttpFailureText(c.code, context), c.want) << c.code;
  }
}

TEST(ParseRawHeaders, FieldsInOrderWithoutTheStatusLine) {
  // Covers a repeated field kept in place, a value trimmed of spaces and tabs, a folded line
  // joined with one space, an empty value, and a line without a colon that is dropped.
  const auto got = ParseRawHeaders(
      "HTTP/1.1 200 OK\r\nB: 1\r\na:  spaced value \t\r\nB: 2\r\nFolded: one\r\n  two\r\n"
      "Empty:\r\nno colon\r\n\r\n");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"B", "1"}, {"a", "spaced value"}, {"B", "2"}, {"Folded", "one two"}, {"Empty", ""}};
  EXPECT_EQ(got, want);
  // A head holding only a status line yields no fields.
  EXPECT_TRUE(ParseRawHeaders("HTTP/1.1 204 No Content\r\n\r\n").empty());
}

}  // namespace
}  // namespace base::http::internal
