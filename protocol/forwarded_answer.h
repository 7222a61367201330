// forwarded_answer.h - the answer callback's buffer read field by field, the
// one reader both programs use.
//
// The engine hands every forwarded answer over in a buffer of kMaxDatagram
// readable bytes: the datagram, then zeros.  So every field of the header,
// ETH_ANS_NET and ETH_ANS_STATE exists, and a field that the datagram was
// too short to carry reads as zero.  Pure function; any thread (the
// programs call it inside the answer callback, on the receiver thread).
#ifndef TVN_PROTOCOL_FORWARDED_ANSWER_H
#define TVN_PROTOCOL_FORWARDED_ANSWER_H

#include <cstdint>

#include "protocol/wire.h"
#include "tvn.h"

namespace tvn::wire {

struct ForwardedAnswer {
  ethtablo_mac mac{};
  uint8_t type = 0;
  // ETH_ANS_NET only, zero otherwise: the clock's new name (zero-ended, a
  // name without a zero cut to 31 bytes) and network settings.
  char name[kNameField] = {};
  uint8_t ip[4] = {};
  uint8_t mask[4] = {};
  uint8_t gateway[4] = {};
  // ETH_ANS_STATE only, zero otherwise.
  uint32_t state = 0;
  uint32_t param = 0;
};

// `buffer` holds at least kMaxDatagram bytes, zero past the datagram.
ForwardedAnswer ReadForwardedAnswer(const uint8_t* buffer);

}  // namespace tvn::wire

#endif  // TVN_PROTOCOL_FORWARDED_ANSWER_H
