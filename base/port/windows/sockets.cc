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

// Sockets are Winsock handles carried as ints: their values fit in 32 bits
// (the system keeps handles so, for 32-bit programs). A wake-up is a UDP
// socket on 127.0.0.1 connected to itself, one handle for both ends, that
// turns readable once a datagram was sent to it.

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


SOCKET AsSocket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

// The nearest errno value for a Winsock error code.
int ErrnoFromWinsock(int code) {
  switch (code) {
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAENETDOWN: return ENETDOWN;
    case WSAECONNRESET: return ECONNRESET;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEAFNOSUPPORT: return EAFNOSUPPORT;
    case WSAEWOULDBLOCK: return EWOULDBLOCK;
    case WSAEINPROGRESS: return EINPROGRESS;
    case WSAEALREADY: return EALREADY;
    case WSAEISCONN: return EISCONN;
    case WSAENOTCONN: return ENOTCONN;
    case WSAENOTSOCK: return ENOTSOCK;
    case WSAEMFILE: return EMFILE;
    case WSAENOBUFS: return ENOBUFS;
    case WSAEACCES: return EACCES;
    case WSAEINVAL: return EINVAL;
    case WSAEFAULT: return EFAULT;
    case WSAEINTR: return EINTR;
    case WSANOTINITIALISED: return ENETDOWN;
    default: return EIO;
  }
}

int LastSocketErrno() { return ErrnoFromWinsock(WSAGetLastError()); }

bool IsSocket(int fd) {
  if (fd < 0) return false;
  int type = 0;
  int size = sizeof type;
  return getsockopt(AsSocket(fd), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) == 0;
}

// A socket of `type`, not inherited by programs started later and
// non-blocking, in *fd.
int OpenSocket(int family, int type, int protocol, int* fd) {
  if (!StartWinsock()) return ENETDOWN;
  const SOCKET s = WSASocketW(family, type, protocol, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return LastSocketErrno();
  u_long on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0 || s > 0x7fffffff) {
    const int code = s > 0x7fffffff ? EMFILE : LastSocketErrno();
    closesocket(s);
    return code;
  }
  *fd = static_cast<int>(s);
  return 0;
}

}  // namespace

int OpenStreamSocket(bool ipv6, int* fd) {
  return OpenSocket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, fd);
}

int StartConnect(int fd, const SocketAddress& addr) {
  sockaddr_storage ss{};
  int size = 0;
  if (addr.ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(addr.port);
    std::memcpy(&in6->sin6_addr, addr.bytes.data(), 16);
    in6->sin6_scope_id = addr.scope_id;
    size = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&ss);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(addr.port);
    std::memcpy(&in4->sin_addr, addr.bytes.data(), 4);
    size = sizeof *in4;
  }
  if (connect(AsSocket(fd), reinterpret_cast<const sockaddr*>(&ss), size) == 0) return 0;
  const int code = WSAGetLastError();
  if (code == WSAEWOULDBLOCK || code == WSAEINPROGRESS) return EINPROGRESS;
  return ErrnoFromWinsock(code);
}

int ConnectError(int fd) {
  int code = 0;
  int size = sizeof code;
  if (getsockopt(AsSocket(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &size) != 0) {
    return LastSocketErrno();
  }
  return code == 0 ? 0 : ErrnoFromWinsock(code);
}

void CloseSocket(int fd) {
  if (fd >= 0) closesocket(AsSocket(fd));
}

int OpenWakeup(int* read_fd, int* write_fd) {
  int fd = -1;
  if (int code = OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, &fd)) return code;
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof self;
  if (bind(AsSocket(fd), reinterpret_cast<const sockaddr*>(&self), size) != 0 ||
      getsockname(AsSocket(fd), reinterpret_cast<sockaddr*>(&self), &size) != 0 ||
      connect(AsSocket(fd), reinterpret_cast<const sockaddr*>(&self), size) != 0) {
    const int code = LastSocketErrno();
    closesocket(AsSocket(fd));
    return code;
  }
  *read_fd = fd;
  *write_fd = fd;
  return 0;
}

void Wake(int write_fd) {
  const char bytes[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  send(AsSocket(write_fd), bytes, sizeof bytes, 0);
}

void CloseWakeup(int read_fd, int write_fd) {
  CloseSocket(read_fd);
  if (write_fd != read_fd) CloseSocket(write_fd);
}

// A socket (and a wake-up) is waited for with select, which reports a
// connect that failed among the exceptions. Standard streams here are
// handles that cannot be polled: a wait says ready at once and the write
// that follows may block.
int WaitReady(int fd, Ready what, int wake_fd, int timeout_ms, Waited* waited) {
  if (!IsSocket(fd)) {
    *waited = Waited::kReady;
    return 0;
  }
  fd_set reads, writes, errors;
  FD_ZERO(&reads);
  FD_ZERO(&writes);
  FD_ZERO(&errors);
  const SOCKET s = AsSocket(fd);
  FD_SET(s, what == Ready::kRead ? &reads : &writes);
  FD_SET(s, &errors);
  const bool wake = IsSocket(wake_fd);
  if (wake) FD_SET(AsSocket(wake_fd), &reads);
  timeval tv{};
  if (timeout_ms >= 0) {
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
  }
  const int n = select(0, &reads, &writes, &errors, timeout_ms >= 0 ? &tv : nullptr);
  if (n == SOCKET_ERROR) return LastSocketErrno();
  if (FD_ISSET(s, &reads) || FD_ISSET(s, &writes) || FD_ISSET(s, &errors)) {
    *waited = Waited::kReady;
  } else if (wake && FD_ISSET(AsSocket(wake_fd), &reads)) {
    *waited = Waited::kWoken;
  } else {
    *waited = Waited::kTimedOut;
  }
  return 0;
}

std::size_t PipeAtomicWrite() { return 4096; }

// WriteSome and ReadSome, for the standard streams: console.cc.

// ---------------------------------------------------------------- names

namespace {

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
