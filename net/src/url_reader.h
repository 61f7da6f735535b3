// How the HTTP client reads a URL's text where it connects, follows a
// redirect or takes a proxy setting: the parts as the transport is handed
// them (numeric IPv4 spellings normalised, IPv6 addresses shortened, escapes
// in host names decoded, the port without leading zeros, dot segments
// removed from the path), a reference resolved against the URL it came
// from, and the reason, in a fixed text, when the text cannot be read.
// These are the rules of libcurl's URL parser, which the client used until
// the transport became one of several; they are kept so that redirect
// targets, routes and proxy choices stay what they were. ParseURL (url.h) is
// the stricter reading of a URL that a caller gives.
// Private to net. Plain functions and values: safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base::http::internal {

// How lenient a reading is.
struct URLReadOptions {
  // Text without "scheme://" is a host name, its scheme guessed from its
  // first label ("ftp.", "imap."...; http otherwise).
  bool guess_scheme = false;
  // Any scheme is taken; otherwise only those the client knows.
  bool any_scheme = false;
  // Spaces may appear in the user, password, path, query and fragment.
  bool allow_space = false;
};

// The parts of a URL's text as read. Escapes are kept as given, except in a
// host name, which is decoded.
struct URLParts {
  std::string scheme;  // lower case; empty only when guessing found no host
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> options;  // the ";opts" of a mail scheme's login
  // Absent only for file: URLs. IPv6 addresses in brackets, without zone.
  std::optional<std::string> host;
  std::string zone;  // of an IPv6 address, or empty
  std::string port;  // the number in decimal without leading zeros, or empty
  std::optional<std::string> path;  // absent for "" and "/"
  std::optional<std::string> query;  // without '?'; "" for a lone '?'
  std::optional<std::string> fragment;  // without '#'; absent for a lone '#'

  // The URL's whole text as read (an absent path is "/", an empty query
  // and an absent fragment are left out).
  std::string Text() const;
  // The port, or the scheme's default port; empty when neither is known.
  std::string PortOrDefault() const;
};

// Reads the text of an absolute URL, or with guess_scheme a host with
// optional user and port ("user:pass@proxy:3128"). Text after a NUL byte is
// not read. Errors are the fixed texts below.
Result<URLParts> ReadURL(std::string_view text, const URLReadOptions& options);

// Reads `reference` (a Location header's value) against `base`: an absolute
// reference alone, otherwise joined to the base's text (its last path
// segment replaced, "./" and "../" prefixes applied, spaces and bytes
// outside ASCII escaped) and read. Any scheme is taken and spaces are
// allowed.
Result<URLParts> ResolveReference(const URLParts& base, std::string_view reference);

// The reasons a URL's text cannot be read.
inline constexpr std::string_view kURLMalformedInput = "Malformed input to a URL function";
inline constexpr std::string_view kURLBadPortNumber =
    "Port number was not a decimal number between 0 and 65535";
inline constexpr std::string_view kURLUnsupportedScheme = "Unsupported URL scheme";
inline constexpr std::string_view kURLOutOfMemory = "A memory function failed";
inline constexpr std::string_view kURLNoHost = "No host part in the URL";
inline constexpr std::string_view kURLNoPort = "No port part in the URL";
inline constexpr std::string_view kURLBadFileURL = "Bad file:// URL";
inline constexpr std::string_view kURLBadFragment = "Bad fragment";
inline constexpr std::string_view kURLBadHostname = "Bad hostname";
inline constexpr std::string_view kURLBadIPv6 = "Bad IPv6 address";
inline constexpr std::string_view kURLBadLogin = "Bad login part";
inline constexpr std::string_view kURLBadPassword = "Bad password";
inline constexpr std::string_view kURLBadPath = "Bad path";
inline constexpr std::string_view kURLBadQuery = "Bad query";
inline constexpr std::string_view kURLBadScheme = "Bad scheme";
inline constexpr std::string_view kURLBadSlashes =
    "Unsupported number of slashes following scheme";
inline constexpr std::string_view kURLBadUser = "Bad user";

}  // namespace base::http::internal
