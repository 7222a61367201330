// config_window_standin_tvn.cpp - a stand-in for the protocol library
// (libtvn.so, tvn.dll) in the window's tests: it opens no socket, records
// every call as a line of text, and lets the test fire the host's callbacks
// from a thread of its own, as the real receiver thread does.
//
// It never exports ethtablo_get_info (the window must not need it).  Built
// with STANDIN_LACKING it also lacks ethtablo_set_nv and
// ethtablo_get_datetime.  Calls come from the window's UI thread, the hooks
// from the test's thread; one lock guards the state.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tvn.h"

#ifdef _WIN32
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

std::mutex state_mutex;
std::vector<std::string> calls;  // guarded by state_mutex
std::string calls_text;          // guarded by state_mutex
void* callback_user = nullptr;
ethtablo_info_callback info_callback = nullptr;
ethtablo_answer_callback answer_callback = nullptr;
int32_t init_result = ETH_OK;
std::string init_interfaces;  // TVN_INTERFACES at the last init, as bytes

std::string MacText(ethtablo_mac mac) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X",
                mac.bytes[0], mac.bytes[1], mac.bytes[2], mac.bytes[3],
                mac.bytes[4], mac.bytes[5]);
  return text;
}

std::string IpText(uint32_t ip) {
  uint8_t b[4];
  std::memcpy(b, &ip, 4);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

std::string Hex(uint32_t value, int digits) {
  char text[9];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

void Record(const std::string& call) {
  std::lock_guard lock(state_mutex);
  calls.push_back(call);
}

}  // namespace

STANDIN_EXPORT int32_t ethtablo_init(uint16_t local_port, void* user_value,
                                     ethtablo_info_callback info,
                                     ethtablo_answer_callback answer) {
  std::lock_guard lock(state_mutex);
  calls.push_back("init " + std::to_string(local_port));
  const char* chosen = std::getenv("TVN_INTERFACES");
  init_interfaces = chosen != nullptr ? chosen : "";
  if (init_result != ETH_OK) return init_result;
  callback_user = user_value;
  info_callback = info;
  answer_callback = answer;
  return ETH_OK;
}

STANDIN_EXPORT int32_t ethtablo_deinit(void) {
  std::lock_guard lock(state_mutex);
  calls.push_back("deinit");
  info_callback = nullptr;
  answer_callback = nullptr;
  return ETH_OK;
}

STANDIN_EXPORT int32_t ethtablo_search(void) {
  Record("search");
  return ETH_OK;
}

STANDIN_EXPORT int32_t ethtablo_get_net(ethtablo_mac mac) {
  Record("get_net " + MacText(mac));
  return ETH_OK;
}

STANDIN_EXPORT int32_t ethtablo_set_net(ethtablo_mac mac, const char* name,
                                        uint32_t ip, uint32_t mask,
                                        uint32_t gateway, uint32_t password) {
  std::string name_hex;
  for (const char* c = name; *c != '\0'; ++c) {
    name_hex += Hex(static_cast<uint8_t>(*c), 2);
  }
  Record("set_net " + MacText(mac) + " name=" + name_hex + " ip=" + IpText(ip) +
         " mask=" + IpText(mask) + " gw=" + IpText(gateway) +
         " password=" + Hex(password, 8));
  return ETH_OK;
}

STANDIN_EXPORT int32_t ethtablo_get_nv(ethtablo_mac mac) {
  Record("get_nv " + MacText(mac));
  return ETH_OK;
}

#ifndef STANDIN_LACKING
STANDIN_EXPORT int32_t ethtablo_set_nv(ethtablo_mac mac, uint32_t value,
                                       uint32_t password) {
  Record("set_nv " + MacText(mac) + " value=" + std::to_string(value) +
         " password=" + Hex(password, 8));
  return ETH_OK;
}
#endif

STANDIN_EXPORT int32_t ethtablo_get_config(ethtablo_mac mac) {
  Record("get_config " + MacText(mac));
  return ETH_OK;
}

STANDIN_EXPORT int32_t ethtablo_set_config(ethtablo_mac mac, uint32_t config_a,
                                           uint16_t config_b, uint16_t config_c,
                                           uint32_t password) {
  Record("set_config " + MacText(mac) + " a=" + Hex(config_a, 8) +
         " b=" + Hex(config_b, 4) + " c=" + Hex(config_c, 4) +
         " password=" + Hex(password, 8));
  return ETH_OK;
}

#ifndef STANDIN_LACKING
STANDIN_EXPORT int32_t ethtablo_get_datetime(ethtablo_mac mac) {
  Record("get_datetime " + MacText(mac));
  return ETH_OK;
}
#endif

STANDIN_EXPORT int32_t ethtablo_set_datetime(ethtablo_mac mac, uint32_t time,
                                             uint32_t password) {
  Record("set_datetime " + MacText(mac) + " time=" + std::to_string(time) +
         " password=" + Hex(password, 8));
  return ETH_OK;
}

// ---- Hooks for the tests ----

// The calls since the last standin_reset, one per line.  The text stays
// valid until the next call of this function.
STANDIN_EXPORT const char* standin_calls(void) {
  std::lock_guard lock(state_mutex);
  calls_text.clear();
  for (const std::string& call : calls) calls_text += call + "\n";
  return calls_text.c_str();
}

// The bytes TVN_INTERFACES held at the last ethtablo_init, empty when it
// was unset.  Valid until the next init.
STANDIN_EXPORT const char* standin_init_interfaces(void) {
  std::lock_guard lock(state_mutex);
  return init_interfaces.c_str();
}

// Forgets the recorded calls and makes ethtablo_init return `result` from
// now on.
STANDIN_EXPORT void standin_reset(int32_t result) {
  std::lock_guard lock(state_mutex);
  calls.clear();
  init_result = result;
}

// Calls the info callback on a new thread and waits for it.
STANDIN_EXPORT void standin_deliver_info(const ethtablo_info* info) {
  const ethtablo_info copy = *info;
  std::thread receiver([copy] {
    std::lock_guard lock(state_mutex);
    if (info_callback != nullptr) info_callback(callback_user, &copy);
  });
  receiver.join();
}

// Calls the answer callback on a new thread with `size` bytes of `datagram`
// in a zeroed 511-byte buffer, as the library does, and waits for it.
STANDIN_EXPORT void standin_deliver_answer(const uint8_t* datagram,
                                           size_t size) {
  std::vector<uint8_t> buffer(511, 0);
  std::memcpy(buffer.data(), datagram, size < 511 ? size : 511);
  std::thread receiver([&buffer] {
    std::lock_guard lock(state_mutex);
    if (answer_callback != nullptr) answer_callback(callback_user, buffer.data());
  });
  receiver.join();
}
