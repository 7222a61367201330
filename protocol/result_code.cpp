// result_code.cpp - the result codes in words.
#include "protocol/result_code.h"

namespace tvn::wire {
namespace {

// Null for a value outside the enumeration: no default, so that a new
// member without words fails the build.
const char* Words(ResultCode code) {
  switch (code) {
    case ResultCode::kOk:
      return "success";
    case ResultCode::kNotRunning:
      return "the library is not started";
    case ResultCode::kStartup:
      return "the socket layer could not be started";
    case ResultCode::kSocket:
      return "the UDP socket could not be created";
    case ResultCode::kBind:
      return "the local UDP port could not be bound (another program holds "
             "it) or the library is already started";
    case ResultCode::kBroadcast:
      return "broadcast could not be enabled on the UDP socket";
    case ResultCode::kThread:
      return "the stop signal or the receiver thread could not be created";
    case ResultCode::kSend:
      return "the request left on no network interface";
    case ResultCode::kInterface:
      return "a chosen network interface does not exist on this PC";
  }
  return nullptr;
}

}  // namespace

std::optional<ResultCode> ToResultCode(int32_t value) {
  // Every value of the underlying type is a valid enumeration value.
  const auto code = static_cast<ResultCode>(value);
  if (Words(code) == nullptr) return std::nullopt;
  return code;
}

std::string ResultText(int32_t value) {
  const char* words = Words(static_cast<ResultCode>(value));
  return words != nullptr ? words
                          : "unknown result code " + std::to_string(value);
}

}  // namespace tvn::wire
