// forwarded_answer.cpp - reading the answer callback's padded buffer.
#include "protocol/forwarded_answer.h"

#include <cstring>

namespace tvn::wire {

ForwardedAnswer ReadForwardedAnswer(const uint8_t* buffer) {
  ForwardedAnswer answer;
  // The callback is not told the datagram's length, so the full buffer size is passed here and
  // below; the zero padding stands in for missing bytes.
  ReadHeader(buffer, kMaxDatagram, answer.mac, answer.type);
  if (answer.type == ETH_ANS_NET) {
    NetSettings net;
    ReadNetAnswer(buffer, kMaxDatagram, net);
    // The copy's length comes from the destination, so differing array sizes must stop the build.
    static_assert(sizeof net.name == sizeof answer.name);
    std::memcpy(answer.name, net.name, sizeof answer.name);
    Ip4ToBytes(net.ip, answer.ip);
    Ip4ToBytes(net.mask, answer.mask);
    Ip4ToBytes(net.gateway, answer.gateway);
  } else if (answer.type == ETH_ANS_STATE) {
    ReadStateAnswer(buffer, kMaxDatagram, answer.state, answer.param);
  }
  return answer;
}

}  // namespace tvn::wire
