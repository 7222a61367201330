// forwarded_library.cpp - answer types the shared library hands to its
// host's answer callback.
#include "protocol/engine_internal.h"

namespace tvn::engine {

bool IsForwardedAnswer(uint8_t type) {
  switch (type) {
    case ETH_ANS_NET:
    case ETH_ANS_NV:
    case ETH_ANS_CONFIG:
    case ETH_ANS_DATETIME:
    case ETH_ANS_AUX:
    case ETH_BAD_PASS:
      return true;
    default:
      return false;
  }
}

}  // namespace tvn::engine
