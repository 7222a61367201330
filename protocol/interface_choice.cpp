// interface_choice.cpp - interface names and the interfaces requests leave
// by.
#include "protocol/interface_choice.h"

namespace tvn::wire {

// Order and duplicates are kept: " eth0 ,,eth1,eth0" gives eth0, eth1, eth0.
std::vector<std::string> SplitInterfaceNames(std::string_view list) {
  std::vector<std::string> names;
  auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // Without a comma, find returns npos and substr takes the whole rest; the list then becomes
    // empty, which ends the loop.
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view()
                                           : list.substr(comma + 1);
    while (!item.empty() && is_blank(item.front())) item.remove_prefix(1);
    while (!item.empty() && is_blank(item.back())) item.remove_suffix(1);
    // Copies the characters, so the result does not depend on the caller's buffer.
    if (!item.empty()) names.emplace_back(item);
  }
  return names;
}

std::vector<std::size_t> InterfacesToUse(const std::vector<InterfaceState>& all,
                                         bool names_chosen) {
  const auto usable = [](const InterfaceState& each) {
    return each.up && each.has_ipv4;
  };
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const InterfaceState& each = all[i];
    if (!usable(each)) continue;
    // The && binds tighter than ?:, so a named interface is taken without looking at its broadcast
    // or loopback flag.
    if (names_chosen ? each.named : each.broadcast && !each.loopback)
      chosen.push_back(i);
  }
  // A PC on no network still reaches clocks simulated on itself.
  if (!names_chosen && chosen.empty())
    for (std::size_t i = 0; i < all.size(); ++i)
      if (usable(all[i]) && all[i].loopback) chosen.push_back(i);
  // Can be empty: when the named interfaces are all down or lack IPv4, no other replaces them.
  return chosen;
}

}  // namespace tvn::wire
