// port_owner_unknown.cpp - FindUdpPortOwner where the system offers no way
// to tell: the window then says only that another program holds the port.
#include "config_window/port_owner.h"

namespace tvn::window {

std::optional<PortOwner> FindUdpPortOwner(uint16_t) { return std::nullopt; }

}  // namespace tvn::window
