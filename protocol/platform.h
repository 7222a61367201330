// platform.h - the operating-system services the protocol engine needs.
//
// One small interface for the socket, the stop signal and the receiver
// thread, so that the engine's logic never sees a system header.  The POSIX
// implementation lives in platform_posix.cpp; a Win32 one goes beside it.
// Tests may wrap the default implementation to inject failures.  Called by
// the engine from the host's threads (start, stop, send) and from the
// receiver thread (wait, receive).
#ifndef TVN_PROTOCOL_PLATFORM_H
#define TVN_PROTOCOL_PLATFORM_H

#include <cstddef>
#include <cstdint>

namespace tvn::platform {

using SocketHandle = intptr_t;
using StopSignalHandle = intptr_t;
inline constexpr intptr_t kNoHandle = -1;

struct Destination {
  uint8_t address[4];  // dotted form in order
  uint16_t port;
};

enum class WaitResult { kReadable, kStopped, kError };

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
  // One datagram to one destination; false when the send call failed.
  virtual bool SendTo(SocketHandle socket, const uint8_t* data,
                      std::size_t size, const Destination& to) = 0;
  // Blocks until a datagram is queued or the stop signal is raised.
  virtual WaitResult WaitForDatagramOrStop(SocketHandle socket,
                                           StopSignalHandle stop) = 0;
  // Takes the next queued datagram without blocking.
  virtual ReceiveResult ReceiveNext(SocketHandle socket, uint8_t* buffer,
                                    std::size_t capacity,
                                    std::size_t& size) = 0;
  virtual void CloseSocket(SocketHandle socket) = 0;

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
