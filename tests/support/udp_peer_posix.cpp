// udp_peer_posix.cpp - the test's UDP peer on BSD sockets, and the count of
// open descriptors.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/engine_peer.h"

namespace tvn::testing {
namespace {

// Wraps one bound IPv4 datagram socket per peer: the constructor opens it, SendTo and Receive move
// whole datagrams through it, and the destructor closes it. Nothing here throws on a socket error:
// a failed bind shows in bound_, a failed send as false and a failed receive as an empty optional.
sockaddr_in Address(const char* address, uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  inet_pton(AF_INET, address, &result.sin_addr);
  return result;
}

int Fd(intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

UdpPeer::UdpPeer(uint16_t port, const char* address, bool reuse) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  handle_ = fd;
  const int on = 1;
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  const int buffer = 8 << 20;
  // Asks for 8 MiB. The FORCE variant passes the system's limit but needs CAP_NET_ADMIN; without
  // it the default size simply stays.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  sockaddr_in local = Address(address, port);
  bound_ = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

UdpPeer::~UdpPeer() { close(Fd(handle_)); }

bool UdpPeer::SendTo(const Bytes& data, uint16_t port,
                     const char* address) const {
  sockaddr_in to = Address(address, port);
  return sendto(Fd(handle_), data.data(), data.size(), 0,
                reinterpret_cast<sockaddr*>(&to),
                sizeof to) == static_cast<ssize_t>(data.size());
}

std::optional<Bytes> UdpPeer::Receive(std::chrono::milliseconds timeout,
                                      uint16_t* from_port) const {
  pollfd fd{Fd(handle_), POLLIN, 0};
  // Timeout (0) and error (negative) look the same to the caller.
  if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return {};
  // Larger than any IPv4 UDP payload, so no datagram is cut.
  uint8_t buffer[65536];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t got = recvfrom(Fd(handle_), buffer, sizeof buffer, 0,
                               reinterpret_cast<sockaddr*>(&from), &length);
  if (got < 0) return {};
  if (from_port != nullptr) *from_port = ntohs(from.sin_port);
  // An empty datagram gives an engaged optional holding no bytes, unlike a timeout.
  return Bytes(buffer, buffer + got);
}

int OpenHandleCount() {
  // The count includes "." and ".." and the listing's own descriptor, so compare two calls instead
  // of reading one as exact.
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

}  // namespace tvn::testing
