// forwarded_console.cpp - answer types the console tool's engine hands to its
// answer handler: the time confirmation, the refusal, the auxiliary answer
// and the state answer, which the handler reports.
#include "protocol/engine_internal.h"

namespace tvn::engine {

bool IsForwardedAnswer(uint8_t type) {
  switch (type) {
    case ETH_ANS_DATETIME:
    case ETH_ANS_STATE:
    case ETH_ANS_AUX:
    case ETH_BAD_PASS:
      return true;
    default:
      return false;
  }
}

}  // namespace tvn::engine
