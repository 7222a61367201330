// engine.h - the one protocol engine of a process: UDP socket, receiver
// thread, lock and the host's two callbacks.
//
// Start and stop come from one controlling thread (never a callback); the
// send operations from any thread, also from a callback.  The receiver thread
// takes every queued datagram as soon as it arrives and calls the callbacks
// one at a time without the lock held.  The exported C functions call these
// operations one to one.
#ifndef TVN_PROTOCOL_ENGINE_H
#define TVN_PROTOCOL_ENGINE_H

#include <cstddef>
#include <cstdint>

#include "protocol/platform.h"
#include "tvn.h"
#include "protocol/wire.h"

namespace tvn::engine {

int32_t Start(uint16_t local_port, void* user_value,
              ethtablo_info_callback info_callback,
              ethtablo_answer_callback answer_callback);
int32_t Stop();

int32_t SendSearch();
// GET_INFO, GET_NET, GET_NV, GET_CONFIG or GET_DATETIME to one clock.
int32_t SendPlainRequest(uint8_t type, ethtablo_mac mac);
int32_t SendSetNet(ethtablo_mac mac, const char* name, uint32_t ip,
                   uint32_t mask, uint32_t gateway, uint32_t password);
int32_t SendSetNv(ethtablo_mac mac, uint32_t value, uint32_t password);
int32_t SendSetConfig(ethtablo_mac mac, uint32_t config_a, uint16_t config_b,
                      uint16_t config_c, uint32_t password);
int32_t SendSetDatetime(ethtablo_mac mac, uint32_t time, uint32_t password);

// Whether an answer type goes to the answer callback; chosen per build
// (forwarded_library.cpp or forwarded_console.cpp).
bool IsForwardedAnswer(uint8_t type);

// Hands one received datagram to the callbacks as the receiver thread does:
// `buffer` holds the datagram's `size` bytes (1..511) at its start; the rest
// is zeroed before dispatch.  Datagrams that no build reads are dropped.
struct Callbacks {
  void* user_value;
  ethtablo_info_callback info;
  ethtablo_answer_callback answer;
};
void DeliverDatagram(uint8_t (&buffer)[wire::kMaxDatagram], std::size_t size,
                     const Callbacks& callbacks);

// Receive buffer size granted by the system at the last start (bytes).
int ReceiveBufferBytes();

// Replaces the platform services while the engine is stopped (tests inject
// failures this way); null restores the native ones.
void SetPlatformForTesting(platform::Platform* platform);

}  // namespace tvn::engine

#endif  // TVN_PROTOCOL_ENGINE_H
