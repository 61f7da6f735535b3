/*
 * Points child processes at the preloaded getaddrinfo stub by adding its path, the rules and an
 * optional log file to their environment, and reads that log back as a list of names.
 */
#include "testkit/resolver_stub.h"

#include <cstdlib>

#include "testkit/temp_files.h"

namespace testkit {

std::string ResolverStubPath() {
  const char* path = std::getenv("PEMBLET_GETADDRINFO_STUB");
  // A non-empty variable wins; an empty one counts as unset and the build-time path is used.
  return path != nullptr && *path != '\0' ? path : PEMBLET_GETADDRINFO_STUB_PATH;
}

void UseResolverStub(Env& env, std::string_view rules, std::string_view log_path) {
  env["LD_PRELOAD"] = ResolverStubPath();
  env["PEMBLET_STUB_HOSTS"] = std::string(rules);
  // Without a log path no log variable is set, so no lookups are recorded.
  if (!log_path.empty()) env["PEMBLET_STUB_LOG"] = std::string(log_path);
}

std::vector<std::string> LookedUpNames(const std::string& log_path) {
  std::vector<std::string> names;
  const std::string text = ReadFile(log_path).value_or("");
  // Splits the log at line feeds: "a\nb\n" gives {"a", "b"}, a last line without line feed still
  // counts, and a missing or empty file gives no names.
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    names.push_back(text.substr(at, nl - at));
    // When no line feed is left, `at` jumps to the end so the loop stops after the last piece.
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return names;
}

}  // namespace testkit
