// platform.h - the operating-system services the protocol engine needs.
//
// One small interface for the socket, the stop signal and the receiver
// thread, so that the engine's logic never sees a system header.  Linux in
// platform_linux.cpp, Windows in platform_win32.cpp.
// Tests may wrap the default implementation to inject failures.  Called by
// the engine from the host's threads (start, stop, send) and from the
// receiver thread (wait, receive).
#ifndef TVN_PROTOCOL_PLATFORM_H
#define TVN_PROTOCOL_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/datagram_origin.h"

namespace tvn::platform {

using SocketHandle = intptr_t;
using StopSignalHandle = intptr_t;
using InterfaceWatchHandle = intptr_t;
inline constexpr intptr_t kNoHandle = -1;

struct Destination {
  uint8_t address[4];  // dotted form in order
  uint16_t port;
};

// One network interface of this PC as the interface list shows it.
struct NetworkInterface {
  std::string name;
  uint32_t index = 0;  // the system's interface index, never 0
  bool has_ipv4 = false;
  uint8_t address[4] = {};  // its first IPv4 address, when it has one
  bool up = false;          // administratively up and with a link
  bool broadcast = false;   // can send broadcasts
  bool loopback = false;
};

enum class WaitResult { kReadable, kStopped, kInterfacesChanged, kError };

enum class ReceiveResult {
  kDatagram,   // `size` bytes were received
  kDrained,    // nothing more queued
  kTruncated,  // longer than the buffer: dropped whole
  kError,      // any other failure; the queue may hold more
};

struct ThreadHandle {
  void* native = nullptr;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Socket-layer start and clean-up around each start/stop of the engine.
  virtual bool StartSocketLayer() = 0;
  virtual void CleanupSocketLayer() = 0;

  // An IPv4 UDP socket, or kNoHandle.
  virtual SocketHandle OpenUdpSocket() = 0;
  // Binds to every local address; no address reuse, so a taken port fails.
  virtual bool BindAnyAddress(SocketHandle socket, uint16_t port) = 0;
  virtual bool EnableBroadcast(SocketHandle socket) = 0;
  // Asks for a receive buffer of `wanted` bytes; returns what was granted.
  virtual int GrowReceiveBuffer(SocketHandle socket, int wanted) = 0;
  // One datagram to one destination, leaving wherever the routing table
  // says; false when the send call failed.
  virtual bool SendTo(SocketHandle socket, const uint8_t* data,
                      std::size_t size, const Destination& to) = 0;
  // One datagram to 255.255.255.255:`port` out of exactly the interface
  // `via`, with its address as source and the socket's local port; false
  // when it did not leave.  (A platform that cannot pick the interface per
  // datagram may keep a socket per interface address behind this call.)
  virtual bool SendBroadcastVia(SocketHandle socket, const NetworkInterface& via,
                                const uint8_t* data, std::size_t size,
                                uint16_t port) = 0;
  // Blocks until a datagram is queued, the stop signal is raised or (when
  // `watch` is not kNoHandle) the interfaces may have changed.
  virtual WaitResult WaitForDatagramOrStop(SocketHandle socket,
                                           StopSignalHandle stop,
                                           InterfaceWatchHandle watch) = 0;
  // Takes the next queued datagram without blocking, with its origin.
  virtual ReceiveResult ReceiveNext(SocketHandle socket, uint8_t* buffer,
                                    std::size_t capacity, std::size_t& size,
                                    DatagramOrigin& origin) = 0;
  virtual void CloseSocket(SocketHandle socket) = 0;

  // Every interface of the PC, IPv4 address or not, into `out`; false when
  // the list cannot be read.
  virtual bool ListInterfaces(std::vector<NetworkInterface>& out) = 0;
  // A handle that WaitForDatagramOrStop watches for interfaces coming,
  // going or changing address; kNoHandle when the system offers none.
  virtual InterfaceWatchHandle OpenInterfaceWatch() = 0;
  // Takes the pending notifications; true when there was any.
  virtual bool TakeInterfaceChanges(InterfaceWatchHandle watch) = 0;
  virtual void CloseInterfaceWatch(InterfaceWatchHandle watch) = 0;

  virtual StopSignalHandle CreateStopSignal() = 0;  // kNoHandle on failure
  virtual void RaiseStopSignal(StopSignalHandle stop) = 0;
  virtual void DestroyStopSignal(StopSignalHandle stop) = 0;

  virtual bool StartThread(ThreadHandle& thread, void (*body)(void*),
                           void* argument) = 0;
  virtual void JoinThread(ThreadHandle& thread) = 0;
};

// The implementation for the platform the library is built for.
Platform& NativePlatform();

}  // namespace tvn::platform

#endif  // TVN_PROTOCOL_PLATFORM_H
