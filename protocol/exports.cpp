// exports.cpp - the twelve exported C functions; each calls the engine
// operation of the same name with its arguments unchanged.  No exception
// may cross the C boundary: each export catches whatever its operation
// throws (memory that ran out while the interface list was read, a lock
// the system refused) and returns its code for it, as tvn.h says.
#include <cstdlib>

#include "protocol/engine.h"
#include "protocol/interface_choice.h"
#include "tvn.h"

namespace {

// Runs `operation`; `on_exception` when it throws.
template <typename Operation>
int32_t Guarded(int32_t on_exception, Operation operation) noexcept {
  try {
    return operation();
  } catch (...) {
    return on_exception;
  }
}

// A send that throws has not left on any interface.
template <typename Operation>
int32_t GuardedSend(Operation operation) noexcept {
  return Guarded(ETH_ERR_SEND, operation);
}

}  // namespace

extern "C" {

// A host of the library has no other way to choose interfaces than the
// environment.  (tvrn_control starts its engine directly with iface=.)
TVN_API int32_t TVN_CALL ethtablo_init(uint16_t local_port, void* user_value,
                                       ethtablo_info_callback info_callback,
                                       ethtablo_answer_callback answer_callback) {
  return Guarded(ETH_ERR_STARTUP, [&] {
    const char* chosen = std::getenv("TVN_INTERFACES");
    return tvn::engine::Start(
        local_port, user_value, info_callback, answer_callback,
        tvn::wire::SplitInterfaceNames(chosen != nullptr ? chosen : ""));
  });
}

TVN_API int32_t TVN_CALL ethtablo_deinit(void) {
  return Guarded(ETH_ERR_THREAD, [] { return tvn::engine::Stop(); });
}

TVN_API int32_t TVN_CALL ethtablo_search(void) {
  return GuardedSend([] { return tvn::engine::SendSearch(); });
}

TVN_API int32_t TVN_CALL ethtablo_get_info(ethtablo_mac mac) {
  return GuardedSend(
      [&] { return tvn::engine::SendPlainRequest(ETH_CMD_GET_INFO, mac); });
}

TVN_API int32_t TVN_CALL ethtablo_get_net(ethtablo_mac mac) {
  return GuardedSend(
      [&] { return tvn::engine::SendPlainRequest(ETH_CMD_GET_NET, mac); });
}

TVN_API int32_t TVN_CALL ethtablo_set_net(ethtablo_mac mac, const char* name,
                                          uint32_t ip, uint32_t mask,
                                          uint32_t gateway, uint32_t password) {
  return GuardedSend([&] {
    return tvn::engine::SendSetNet(mac, name, ip, mask, gateway, password);
  });
}

TVN_API int32_t TVN_CALL ethtablo_get_nv(ethtablo_mac mac) {
  return GuardedSend(
      [&] { return tvn::engine::SendPlainRequest(ETH_CMD_GET_NV, mac); });
}

TVN_API int32_t TVN_CALL ethtablo_set_nv(ethtablo_mac mac, uint32_t value,
                                         uint32_t password) {
  return GuardedSend(
      [&] { return tvn::engine::SendSetNv(mac, value, password); });
}

TVN_API int32_t TVN_CALL ethtablo_get_config(ethtablo_mac mac) {
  return GuardedSend(
      [&] { return tvn::engine::SendPlainRequest(ETH_CMD_GET_CONFIG, mac); });
}

TVN_API int32_t TVN_CALL ethtablo_set_config(ethtablo_mac mac,
                                             uint32_t config_a,
                                             uint16_t config_b,
                                             uint16_t config_c,
                                             uint32_t password) {
  return GuardedSend([&] {
    return tvn::engine::SendSetConfig(mac, config_a, config_b, config_c,
                                      password);
  });
}

TVN_API int32_t TVN_CALL ethtablo_get_datetime(ethtablo_mac mac) {
  return GuardedSend([&] {
    return tvn::engine::SendPlainRequest(ETH_CMD_GET_DATETIME, mac);
  });
}

TVN_API int32_t TVN_CALL ethtablo_set_datetime(ethtablo_mac mac, uint32_t time,
                                               uint32_t password) {
  return GuardedSend(
      [&] { return tvn::engine::SendSetDatetime(mac, time, password); });
}

}  // extern "C"
