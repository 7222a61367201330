// datagram_origin.h - where a received datagram came from and which of the
// PC's interfaces took it in, as the engine shows it to the callbacks
// (engine::CurrentOrigin) and as the platform layer reports it.  Plain
// data, any thread.
#ifndef TVN_PROTOCOL_DATAGRAM_ORIGIN_H
#define TVN_PROTOCOL_DATAGRAM_ORIGIN_H

#include <cstdint>

namespace tvn::platform {

struct DatagramOrigin {
  uint8_t address[4] = {};       // source address, dotted form in order
  uint16_t port = 0;             // source port
  uint32_t interface_index = 0;  // 0 when the system did not say
};

}  // namespace tvn::platform

#endif  // TVN_PROTOCOL_DATAGRAM_ORIGIN_H
