// event_host.h - the operating-system side of clock_sim's event loop: the
// UDP socket on port 5001, the signals, waiting, batched receive and send,
// and the clocks.  The loop (run_loop.h) sees only this interface, so tests
// drive it with a fake; event_host_linux.cpp is the real one.
//
// Used by the program's one thread only.
#ifndef TVN_CLOCK_SIM_EVENT_HOST_H
#define TVN_CLOCK_SIM_EVENT_HOST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "clock_sim/outbox.h"
#include "clock_sim/simulator.h"

namespace tvn::clock_sim {

// Datagrams taken in one receive call.
struct ReceivedBatch {
  static constexpr std::size_t kCapacity = 64;
  // Longer datagrams arrive cut to this size (requests are at most 60).
  static constexpr std::size_t kBufferSize = 1024;
  uint8_t bytes[kCapacity][kBufferSize];
  std::size_t sizes[kCapacity];
  Endpoint from[kCapacity];
  // When each datagram reached the socket (the system's receive time stamp)
  // if the host knows it; otherwise the loop takes the time of the receive.
  Moment arrival[kCapacity];
  bool arrival_known = false;
  std::size_t count = 0;
};

struct Wake {
  bool readable = false;  // datagrams are queued
  bool stop = false;      // SIGINT or SIGTERM
  bool summary = false;   // SIGUSR1
};

class EventHost {
 public:
  virtual ~EventHost() = default;
  // Waits until a datagram or a signal arrives, or `timeout_ms` has passed
  // (-1: no limit).
  virtual Wake Wait(int timeout_ms) = 0;
  // Fills `batch` with queued datagrams without blocking; count 0 when
  // nothing is queued.
  virtual void Receive(ReceivedBatch& batch) = 0;
  // Sends every item of `out` whose delay is 0.  Returns how many the
  // system refused.
  virtual std::size_t Send(const Outbox& out) = 0;
  virtual int64_t MonotonicMs() = 0;
  virtual Moment Now() = 0;
};

// Binds 0.0.0.0:`port` with address reuse and broadcast, large buffers, and
// takes SIGINT, SIGTERM and SIGUSR1 as events (they are blocked for the
// process).  Null with `error` when an interface besides loopback exists
// (unless `allow_real_network`), the port is taken or a call fails.
std::unique_ptr<EventHost> OpenLinuxEventHost(uint16_t port,
                                              bool allow_real_network,
                                              std::string& error);

}  // namespace tvn::clock_sim

#endif  // TVN_CLOCK_SIM_EVENT_HOST_H
