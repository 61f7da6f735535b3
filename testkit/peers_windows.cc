// The loopback peers of peers.h that tests of the Windows build use: a port
// that refuses, a listener, and one whose backlog is full. Winsock sockets
// are carried as ints (their values fit). RawServer and RawConnection are
// not built here.
//
// A full backlog makes a connect hang on Linux, also under wine, whose
// sockets are the host's; a real Windows refuses such a connect instead.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "testkit/peers.h"

namespace testkit {
namespace {

SOCKET AsSocket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) ADD_FAILURE() << "WSAStartup failed";
}

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

// Binds a TCP socket to 127.0.0.1 on an ephemeral port; returns the socket
// (or -1) and stores the port.
int BindLoopback(int& port) {
  StartWinsock();
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_in addr = Loopback(0);
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::closesocket(s);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return static_cast<int>(s);
}

void Close(int fd) {
  if (fd >= 0) ::closesocket(AsSocket(fd));
}

// Whether the system's TCP table shows a connect to 127.0.0.1:port that
// waits for an answer to its SYN.
bool ConnectHangsOn(int port) {
  ULONG size = 0;
  GetTcpTable(nullptr, &size, FALSE);
  std::vector<unsigned char> buf(size + 4096);
  size = static_cast<ULONG>(buf.size());
  auto* table = reinterpret_cast<MIB_TCPTABLE*>(buf.data());
  if (GetTcpTable(table, &size, FALSE) != NO_ERROR) return false;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW& row = table->table[i];
    if (row.dwState == MIB_TCP_STATE_SYN_SENT && row.dwRemoteAddr == htonl(INADDR_LOOPBACK) &&
        ntohs(static_cast<u_short>(row.dwRemotePort)) == port) {
      return true;
    }
  }
  return false;
}

}  // namespace

RefusedPort::RefusedPort() {
  // Bound and not listening: a SYN is answered with RST.
  fd_ = BindLoopback(port_);
  if (fd_ < 0) ADD_FAILURE() << "cannot bind 127.0.0.1: error " << WSAGetLastError();
}

RefusedPort::~RefusedPort() { Close(fd_); }

LoopbackListener::LoopbackListener(int backlog) {
  fd_ = BindLoopback(port_);
  if (fd_ < 0 || ::listen(AsSocket(fd_), backlog) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1: error " << WSAGetLastError();
  }
}

LoopbackListener::~LoopbackListener() { Close(fd_); }

void LoopbackListener::Shutdown() {
  if (fd_ >= 0) ::shutdown(AsSocket(fd_), SD_BOTH);
}

BlackholeListener::BlackholeListener() {
  listen_fd_ = BindLoopback(port_);
  if (listen_fd_ < 0 || ::listen(AsSocket(listen_fd_), 0) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1: error " << WSAGetLastError();
    return;
  }
  // Fill the accept queue with connections that are never accepted; the
  // first connect that does not complete shows the queue is full.
  sockaddr_in addr = Loopback(port_);
  for (int i = 0; i < 64; ++i) {
    const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) break;
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
      fd_set writes, errors;
      FD_ZERO(&writes);
      FD_ZERO(&errors);
      FD_SET(s, &writes);
      FD_SET(s, &errors);
      timeval tv{0, 250000};
      rc = ::select(0, nullptr, &writes, &errors, &tv) == 1 && FD_ISSET(s, &writes) ? 0 : -1;
    }
    if (rc != 0) {
      ::closesocket(s);
      return;
    }
    fillers_.push_back(static_cast<int>(s));
  }
  ADD_FAILURE() << "the listener's backlog did not fill up";
}

BlackholeListener::~BlackholeListener() {
  for (int fd : fillers_) Close(fd);
  Close(listen_fd_);
}

bool BlackholeListener::WaitForHangingConnect(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ConnectHangsOn(port_)) {
    if (std::chrono::steady_clock::now() >= deadline) return ConnectHangsOn(port_);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace testkit
