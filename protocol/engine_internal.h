// engine_internal.h - what the engine keeps from the programs: the choice
// of forwarded answer types each build makes (forwarded_library.cpp or
// forwarded_console.cpp), and the hooks that tests, fuzz targets and
// benchmarks use - a datagram handed to the callbacks without a socket, the
// receive buffer granted, and the platform services replaced to inject
// failures.  Only this header brings in the platform seam (platform.h).
//
// DeliverDatagram runs on the caller's thread as the receiver thread would;
// the others as the comments say.
#ifndef TVN_PROTOCOL_ENGINE_INTERNAL_H
#define TVN_PROTOCOL_ENGINE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "protocol/engine.h"
#include "protocol/platform.h"
#include "protocol/wire.h"
#include "tvn.h"

namespace tvn::engine {

// Whether an answer type goes to the answer callback; chosen per build.
bool IsForwardedAnswer(uint8_t type);

// Hands one received datagram to the callbacks as the receiver thread does:
// `buffer` holds the datagram's `size` bytes (1..511) at its start; the rest
// is zeroed before dispatch.  Datagrams that no build reads are dropped.
struct Callbacks {
  void* user_value;
  ethtablo_info_callback info;
  ethtablo_answer_callback answer;
};
// `origin` is what CurrentOrigin() shows during the callbacks.
void DeliverDatagram(uint8_t (&buffer)[wire::kMaxDatagram], std::size_t size,
                     const Callbacks& callbacks,
                     const platform::DatagramOrigin& origin = {});

// Receive buffer size granted by the system at the last start (bytes).
int ReceiveBufferBytes();

// Replaces the platform services while the engine is stopped (tests inject
// failures this way); null restores the native ones.
void SetPlatformForTesting(platform::Platform* platform);

}  // namespace tvn::engine

#endif  // TVN_PROTOCOL_ENGINE_INTERNAL_H
