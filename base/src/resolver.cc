#include "base/resolver.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "port/port.h"
#include "resolver_testing.h"

namespace base {
namespace {

// More lookups than this at once (most of them hung, surely) are refused
// rather than given yet another thread.
constexpr size_t kMaxLookups = 64;

// One running getaddrinfo call and the callers waiting for it.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  uint64_t pokes = 0;  // bumped when some waiter's context ends
  Result<std::vector<Address>> result = Error::New("lookup not finished");

  void Poke() {
    {
      std::lock_guard lock(mu);
      ++pokes;
    }
    cv.notify_all();
  }
};

// The lookups in flight, by name and service. Never destroyed: abandoned
// lookup threads may still reach it while the process exits.
struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Lookup>> running;
  size_t in_flight = 0;
};

Registry& Lookups() {
  static Registry* registry = new Registry;
  return *registry;
}

Address FromPort(const port::SocketAddress& sa) {
  Address a;
  a.family = sa.ipv6 ? Address::Family::kIPv6 : Address::Family::kIPv4;
  a.bytes = sa.bytes;
  a.scope_id = sa.scope_id;
  a.port = sa.port;
  return a;
}

Result<std::vector<Address>> LookupNow(const std::string& host, const std::string& service) {
  std::vector<port::SocketAddress> found;
  if (port::Failure f = port::LookupHost(host, service, &found)) {
    return Error::FromSystem(f.call, f.code);
  }
  std::vector<Address> out;
  for (const port::SocketAddress& sa : found) {
    Address a = FromPort(sa);
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  if (out.empty()) return Error::Wrap("lookup " + host + ": %w", NoAddress());
  return out;
}

void RunLookup(std::string key, std::string host, std::string service,
               std::shared_ptr<Lookup> lookup) {
  Result<std::vector<Address>> res = LookupNow(host, service);
  {
    std::lock_guard lock(lookup->mu);
    lookup->result = std::move(res);
    lookup->done = true;
  }
  lookup->cv.notify_all();
  Registry& reg = Lookups();
  std::lock_guard lock(reg.mu);
  if (auto it = reg.running.find(key); it != reg.running.end() && it->second == lookup) {
    reg.running.erase(it);
  }
  --reg.in_flight;
}

// The running lookup for host and service, or a new one.
Result<std::shared_ptr<Lookup>> Start(const std::string& host, const std::string& service) {
  std::string key = host;
  key += '\0';
  key += service;
  Registry& reg = Lookups();
  std::lock_guard lock(reg.mu);
  if (auto it = reg.running.find(key); it != reg.running.end()) return it->second;
  if (reg.in_flight >= kMaxLookups) {
    return Error::New("lookup " + host + ": too many lookups in progress");
  }
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread(RunLookup, key, host, service, lookup).detach();
  } catch (const std::system_error& e) {
    return Error::Os("lookup " + host, e.code().value());
  }
  // The thread removes the entry under this lock, so after it is made.
  reg.running.emplace(std::move(key), lookup);
  ++reg.in_flight;
  return lookup;
}

}  // namespace

const Error& NoAddress() {
  static const Error err = Error::New("no address");
  return err;
}

std::string Address::IP() const {
  port::SocketAddress sa;
  sa.ipv6 = family == Family::kIPv6;
  sa.bytes = bytes;
  std::string out = port::AddressText(sa);
  if (!out.empty() && family == Family::kIPv6 && scope_id != 0) {
    out += '%';
    out += std::to_string(scope_id);
  }
  return out;
}

std::string Address::String() const {
  const std::string ip = IP();
  return (family == Family::kIPv6 ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

bool Address::IsLoopback() const {
  if (family == Family::kIPv4) return bytes[0] == 127;
  static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const uint8_t kMapped4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes.data(), kLoopback6, 16) == 0) return true;
  return std::memcmp(bytes.data(), kMapped4, 12) == 0 && bytes[12] == 127;
}

std::optional<Address> ParseIP(std::string_view text) {
  if (text.empty() || text.size() > 100 || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  port::SocketAddress sa;
  if (!port::ParseAddress(std::string(text), &sa)) return std::nullopt;
  return FromPort(sa);
}

std::optional<Address> ParseIPv4Numeric(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty() || text.size() > 64) return std::nullopt;
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                    c == 'x' || c == 'X' || c == '.';
    if (!ok) return std::nullopt;  // the system's reader would also take trailing junk
  }
  port::SocketAddress sa;
  if (!port::ParseIPv4Parts(std::string(text), &sa)) return std::nullopt;
  return FromPort(sa);
}

Result<std::vector<Address>> Resolve(const Context& ctx, std::string_view host,
                                     std::string_view service) {
  if (Error err = ctx.Err()) return err;
  const std::string name(host);
  if (name.empty() || name.find('\0') != std::string::npos) {
    return Error::New("lookup " + name + ": invalid host name");
  }
  if (service.find('\0') != std::string_view::npos) {
    return Error::New("lookup " + name + ": invalid service");
  }
  Result<std::shared_ptr<Lookup>> started = Start(name, std::string(service));
  if (!started.ok()) return started.error();
  const std::shared_ptr<Lookup> lookup = *started;

  // The context's end, by cancel or deadline, pokes the wait below.
  const CancelRegistration registration = ctx.OnCancel([lookup] { lookup->Poke(); });
  std::unique_lock lock(lookup->mu);
  for (;;) {
    if (lookup->done) return lookup->result;
    // The context is asked without the lookup's lock held; a cancel that
    // lands meanwhile shows as a poke, so the wait below is not entered.
    const uint64_t seen = lookup->pokes;
    lock.unlock();
    Error err = ctx.Err();
    lock.lock();
    if (err) return err;
    if (lookup->done || lookup->pokes != seen) continue;
    lookup->cv.wait(lock);
  }
}

size_t LookupsInFlight() {
  Registry& reg = Lookups();
  std::lock_guard lock(reg.mu);
  return reg.in_flight;
}

}  // namespace base
