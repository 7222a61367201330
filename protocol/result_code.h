// result_code.h - the library's result codes as a C++ enumeration and each
// code in words, for the programs, the tests and logs outside the library
// (the library itself never prints).  Pure functions, any thread.
//
// A code added to tvn.h gets a member here and words in result_code.cpp;
// the words are a switch without a default, built with -Werror=switch, so
// a member without words does not compile (and a test checks that every
// code tvn.h defines has a member).
#ifndef TVN_PROTOCOL_RESULT_CODE_H
#define TVN_PROTOCOL_RESULT_CODE_H

#include <cstdint>
#include <optional>
#include <string>

#include "tvn.h"

namespace tvn::wire {

enum class ResultCode : int32_t {
  kOk = ETH_OK,
  kNotRunning = ETH_ERR_NOT_RUNNING,
  kStartup = ETH_ERR_STARTUP,
  kSocket = ETH_ERR_SOCKET,
  kBind = ETH_ERR_BIND,  // also: ethtablo_init while already started
  kBroadcast = ETH_ERR_BROADCAST,
  kThread = ETH_ERR_THREAD,
  kSend = ETH_ERR_SEND,
  kInterface = ETH_ERR_INTERFACE,
};

// The code an export returned; empty for a number that no code has.  A
// caller that words the codes itself switches over this without a default,
// so that the compiler names a code it has no words for.
std::optional<ResultCode> ToResultCode(int32_t value);

// What an export's result means, in a few words without a full stop
// ("unknown result code N" for a number that no code has).
std::string ResultText(int32_t value);

}  // namespace tvn::wire

#endif  // TVN_PROTOCOL_RESULT_CODE_H
