// ip4.h - an IPv4 address as the wire and the library hold it, from the four
// numbers of its dotted form, for tests that build or check address fields.
// Any thread.
#ifndef TVN_TESTS_SUPPORT_IP4_H
#define TVN_TESTS_SUPPORT_IP4_H

#include <cstdint>
#include <cstring>

#include "protocol/wire.h"

namespace tvn::testing {

// a.b.c.d in memory order, as ethtablo_set_net takes it.
inline wire::Ip4 IpOf(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  wire::Ip4 ip;
  std::memcpy(&ip, bytes, sizeof ip);
  return ip;
}

}  // namespace tvn::testing

#endif  // TVN_TESTS_SUPPORT_IP4_H
