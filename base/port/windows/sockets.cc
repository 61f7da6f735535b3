// Sockets, wake-ups, waits on descriptors and name lookup on Windows.
#include "port/port.h"

#include "port/windows/internal.h"

#include <mstcpip.h>

#include <io.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

#include "port/socket_address.h"

namespace port {

using internal::Narrow;

// ---------------------------------------------------------------- descriptors

// Sockets are handles here, not descriptors: a port of the socket code
// comes with its own calls.
int OpenStreamSocket(bool, int*) { return ENOSYS; }
int StartConnect(int, const SocketAddress&) { return ENOSYS; }
int ConnectError(int) { return ENOSYS; }
void CloseSocket(int) {}
int OpenWakeup(int*, int*) { return ENOSYS; }

void Wake(int) {}
void CloseWakeup(int, int) {}

// Standard streams here are handles that cannot be polled: a wait says
// ready at once and the write that follows may block.
int WaitReady(int, Ready, int, int, Waited* waited) {
  *waited = Waited::kReady;
  return 0;
}

std::size_t PipeAtomicWrite() { return 4096; }

// WriteSome and ReadSome, for the standard streams: console.cc.

// ---------------------------------------------------------------- names

namespace {

// Winsock, started once for the process and never stopped; false when it
// could not be.
bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// The system's text for one of its error codes, without the line end.
std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr) return "error " + std::to_string(code);
  size_t size = n;
  while (size > 0 && std::wcschr(L"\r\n.", text[size - 1]) != nullptr) --size;
  std::string out = Narrow(text, size);
  LocalFree(text);
  return out;
}

}  // namespace

bool ParseAddress(const std::string& text, SocketAddress* out) {
  SocketAddress a;
  if (inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) {
    *out = a;
    return true;
  }
  const size_t pct = text.find('%');
  if (inet_pton(AF_INET6, text.substr(0, pct).c_str(), a.bytes.data()) != 1) return false;
  a.ipv6 = true;
  if (pct != std::string::npos) {
    // The zone: the resolver maps an interface's name to its index.
    if (!StartWinsock()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* res = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &res) != 0) return false;
    a.scope_id = reinterpret_cast<const sockaddr_in6*>(res->ai_addr)->sin6_scope_id;
    freeaddrinfo(res);
  }
  *out = a;
  return true;
}

bool ParseIPv4Parts(const std::string& text, SocketAddress* out) {
  IN_ADDR in{};
  char* end = nullptr;
  if (RtlIpv4StringToAddressA(text.c_str(), FALSE, &end, &in) != 0 || end == nullptr ||
      *end != '\0') {
    return false;
  }
  SocketAddress a;
  std::memcpy(a.bytes.data(), &in, 4);
  *out = a;
  return true;
}

std::string AddressText(const SocketAddress& addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  IN6_ADDR in6{};
  IN_ADDR in4{};
  void* src = &in4;
  if (addr.ipv6) {
    std::memcpy(&in6, addr.bytes.data(), 16);
    src = &in6;
  } else {
    std::memcpy(&in4, addr.bytes.data(), 4);
  }
  if (inet_ntop(addr.ipv6 ? AF_INET6 : AF_INET, src, buf, sizeof buf) == nullptr) {
    return std::string();
  }
  return buf;
}

Failure LookupHost(const std::string& host, const std::string& service,
                   std::vector<SocketAddress>* out) {
  if (!StartWinsock()) return {"lookup " + host + ": the network is not available", 0};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc =
      getaddrinfo(host.c_str(), service.empty() ? nullptr : service.c_str(), &hints, &list);
  if (rc != 0) return {"lookup " + host + ": " + SystemMessage(static_cast<DWORD>(rc)), 0};
  internal::AppendAddresses(list, out);
  freeaddrinfo(list);
  return {};
}

}  // namespace port
