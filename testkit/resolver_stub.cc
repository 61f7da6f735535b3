#include "resolver_stub.h"

#include <cstdlib>

namespace testkit {

std::string ResolverStubPath() {
  const char* path = std::getenv("PEMBLET_GETADDRINFO_STUB");
  return path != nullptr && *path != '\0' ? path : PEMBLET_GETADDRINFO_STUB_PATH;
}

void UseResolverStub(Env& env, std::string_view rules, std::string_view log_path) {
  env["LD_PRELOAD"] = ResolverStubPath();
  env["PEMBLET_STUB_HOSTS"] = std::string(rules);
  if (!log_path.empty()) env["PEMBLET_STUB_LOG"] = std::string(log_path);
}

}  // namespace testkit
