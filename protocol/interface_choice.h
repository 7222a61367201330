// interface_choice.h - the interface names a user gives and which of the
// PC's interfaces requests leave by: the rules the engine applies when it
// sends and the window applies when it shows where a clock answered.  Pure,
// any thread.
#ifndef TVN_PROTOCOL_INTERFACE_CHOICE_H
#define TVN_PROTOCOL_INTERFACE_CHOICE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tvn::wire {

// Interface names as TVN_INTERFACES, tvrn_control's iface= and the window's
// --interface give them: comma-separated, blanks around a name ignored,
// empty items skipped.
std::vector<std::string> SplitInterfaceNames(std::string_view list);

// What the choice looks at of one interface.
struct InterfaceState {
  bool up = false;  // administratively up and with a link
  bool has_ipv4 = false;
  bool broadcast = false;
  bool loopback = false;
  bool named = false;  // among the names the user chose
};

// Positions in `all` of the interfaces requests leave by, in order.  With
// names chosen, the named ones that are up with an IPv4 address, loopback
// included; otherwise every such interface that can broadcast and is not
// loopback, and loopback only when there is no other.
std::vector<std::size_t> InterfacesToUse(const std::vector<InterfaceState>& all,
                                         bool names_chosen);

}  // namespace tvn::wire

#endif  // TVN_PROTOCOL_INTERFACE_CHOICE_H
