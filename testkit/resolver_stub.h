// The getaddrinfo stand-in (getaddrinfo_stub.cc) for child processes: no
// test's name lookup may reach a real resolver.
//
//   testkit::Env env = testkit::BaseEnv();
//   testkit::UseResolverStub(env, "api.test=127.0.0.1,slow.test=hang");
//
// Rules are "name=action" separated by commas; an action is one or more
// numeric addresses separated by '|', "fail", "again", "none" (no address),
// "hang" (an hour) or "hang:N" (N seconds); "*" matches every name. Names without a rule fail;
// numeric hosts pass through. See getaddrinfo_stub.cc.
#ifndef PEMBLET_TESTKIT_RESOLVER_STUB_H_
#define PEMBLET_TESTKIT_RESOLVER_STUB_H_

#include <string>
#include <string_view>
#include <vector>

#include "testkit/process.h"

namespace testkit {

// The path of the stub library: $PEMBLET_GETADDRINFO_STUB if set, else the
// one built beside the tests.
std::string ResolverStubPath();

// Preloads the stub into children started with `env`, with `rules`. When
// `log_path` is not empty, every looked-up name is appended to that file,
// one per line.
void UseResolverStub(Env& env, std::string_view rules, std::string_view log_path = "");

// The names logged to `log_path`, in order (none when there is no log).
std::vector<std::string> LookedUpNames(const std::string& log_path);

}  // namespace testkit

#endif  // PEMBLET_TESTKIT_RESOLVER_STUB_H_
