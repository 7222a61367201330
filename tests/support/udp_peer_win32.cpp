// udp_peer_win32.cpp - the test's UDP peer on Winsock 2, and the count of
// the process's open handles.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "tests/support/engine_peer.h"

namespace tvn::testing {
namespace {

// Wraps one bound IPv4 datagram socket per peer, with Winsock started by the first peer and kept
// until the process exits. SendTo and Receive move whole datagrams through the stored handle, and
// the destructor closes it. A failed bind shows in bound_, a failed send as false and a failed
// receive as an empty optional.
sockaddr_in Address(const char* address, uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  inet_pton(AF_INET, address, &result.sin_addr);
  return result;
}

SOCKET Socket(intptr_t handle) { return static_cast<SOCKET>(handle); }

// The peer may be made before the engine has started Winsock and outlive
// its stop: it keeps its own reference on the socket layer.
struct SocketLayer {
  SocketLayer() {
    WSADATA data;
    // Winsock counts these calls, so the engine's own WSACleanup does not shut the layer down
    // under a peer.
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~SocketLayer() { WSACleanup(); }
};

}  // namespace

UdpPeer::UdpPeer(uint16_t port, const char* address, bool reuse) {
  // Function-local, so it is built once, before the first socket call below.
  static SocketLayer layer;
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  handle_ = static_cast<intptr_t>(s);
  const BOOL on = TRUE;
  const char* option = reinterpret_cast<const char*>(&on);
  if (reuse) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, option, sizeof on);
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, option, sizeof on);
  const int buffer = 8 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer),
             sizeof buffer);
  sockaddr_in local = Address(address, port);
  bound_ = bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

UdpPeer::~UdpPeer() { closesocket(Socket(handle_)); }

bool UdpPeer::SendTo(const Bytes& data, uint16_t port,
                     const char* address) const {
  sockaddr_in to = Address(address, port);
  return sendto(Socket(handle_), reinterpret_cast<const char*>(data.data()),
                static_cast<int>(data.size()), 0,
                reinterpret_cast<sockaddr*>(&to),
                sizeof to) == static_cast<int>(data.size());
}

std::optional<Bytes> UdpPeer::Receive(std::chrono::milliseconds timeout,
                                      uint16_t* from_port) const {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(Socket(handle_), &readable);
  // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
  timeval limit{static_cast<long>(timeout.count() / 1000),
                static_cast<long>(timeout.count() % 1000 * 1000)};
  // Winsock ignores the first argument. Timeout (0) and SOCKET_ERROR (-1) both end here.
  if (select(0, &readable, nullptr, nullptr, &limit) <= 0) return {};
  // Static storage keeps 64 KiB off the stack, and one buffer per thread keeps parallel receivers
  // apart. The bytes are copied out before returning.
  static thread_local char buffer[65536];
  sockaddr_in from{};
  int length = sizeof from;
  const int got = recvfrom(Socket(handle_), buffer, sizeof buffer, 0,
                           reinterpret_cast<sockaddr*>(&from), &length);
  // An earlier send to a closed port can surface here as an error; the caller sees it as nothing
  // received.
  if (got < 0) return {};
  if (from_port != nullptr) *from_port = ntohs(from.sin_port);
  return Bytes(buffer, buffer + got);
}

int OpenHandleCount() {
  // Counts kernel handles of every kind, not sockets alone, and stays 0 if the query fails.
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return static_cast<int>(count);
}

}  // namespace tvn::testing
