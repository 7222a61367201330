// engine.h - the one protocol engine of a process: UDP socket, receiver
// thread, lock, the host's two callbacks and the list of interfaces that
// requests leave by.
//
// Every request is a limited broadcast sent out of each chosen interface;
// it counts as sent when it left on at least one.  The list is read at start
// and again when the system reports a change or a send failed.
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
#include <string>
#include <vector>

#include "protocol/platform.h"
#include "tvn.h"
#include "protocol/wire.h"

namespace tvn::engine {

// `interfaces` names the interfaces requests leave by; empty means every
// usable one (up, broadcast-capable, with an IPv4 address; loopback only
// when no other is usable).  A name this PC has no interface of fails the
// start with ETH_ERR_INTERFACE.  Otherwise as ethtablo_init.
int32_t Start(uint16_t local_port, void* user_value,
              ethtablo_info_callback info_callback,
              ethtablo_answer_callback answer_callback,
              const std::vector<std::string>& interfaces = {});
int32_t Stop();

// The first of `names` that this PC has no interface of (also when the
// interface list cannot be read); empty when every one exists.  Any thread.
std::string FindUnknownInterface(const std::vector<std::string>& names);

// Where the datagram being delivered came from.  Meaningful only inside a
// callback, on the receiver thread; zero outside.
const platform::DatagramOrigin& CurrentOrigin();

// The name of interface `index` as the engine last read the list; empty
// when unknown.  Any thread, also a callback.
std::string InterfaceName(uint32_t index);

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

#endif  // TVN_PROTOCOL_ENGINE_H
