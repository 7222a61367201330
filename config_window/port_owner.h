// port_owner.h - which program holds a local UDP port, where the system can
// tell: the window names it when its own start fails on a taken port.
//
// Platform seam: port_owner_linux.cpp reads /proc, port_owner_win32.cpp the
// system's UDP tables; a system that cannot tell gets port_owner_unknown.cpp.
// Called on the UI thread.
#ifndef TVN_CONFIG_WINDOW_PORT_OWNER_H
#define TVN_CONFIG_WINDOW_PORT_OWNER_H

#include <cstdint>
#include <optional>
#include <string>

namespace tvn::window {

struct PortOwner {
  long pid = 0;
  // The process's short name in UTF-8: "tvrn_control" on Linux,
  // "tvrn_control.exe" on Windows.
  std::string program;
};

// A process that has a UDP socket bound to `port` (IPv4 or IPv6), or
// nothing when none is visible to this user.
std::optional<PortOwner> FindUdpPortOwner(uint16_t port);

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_PORT_OWNER_H
