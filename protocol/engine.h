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
// operations one to one.  What programs need; the per-build choice of
// forwarded answers and the hooks of tests are in engine_internal.h.
#ifndef TVN_PROTOCOL_ENGINE_H
#define TVN_PROTOCOL_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/datagram_origin.h"
#include "tvn.h"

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

}  // namespace tvn::engine

#endif  // TVN_PROTOCOL_ENGINE_H
