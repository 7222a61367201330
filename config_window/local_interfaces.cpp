// local_interfaces.cpp - the interface list, the library's choice of
// interfaces and the subnet match.
#include "config_window/local_interfaces.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <algorithm>

#include "protocol/interface_choice.h"

namespace tvn::window {
namespace {

// Turns Qt's picture of the network adapters into plain LocalInterface records and answers the
// window's questions about them. A list taken from SystemInterfaces() can be checked for missing
// names, then narrowed by InterfacesInUse; that narrowed list is what AnsweringInterface expects.
// Splitting names and picking interfaces are left to the wire functions, and only the conversion
// to and from Qt types happens here. Apart from the one static lister, nothing is kept between
// calls.
class QtInterfaces final : public InterfaceLister {
 public:
  std::vector<LocalInterface> List() const override {
    std::vector<LocalInterface> all;
    for (const QNetworkInterface& each : QNetworkInterface::allInterfaces()) {
      LocalInterface local;
      // The library names Windows adapters by their friendly name; on
      // Linux both names are the same.
      local.name = each.humanReadableName();
      const auto flags = each.flags();
      // Both flags are required: an adapter that is enabled but has no running link counts as
      // down.
      local.up = flags.testFlag(QNetworkInterface::IsUp) &&
                 flags.testFlag(QNetworkInterface::IsRunning);
      local.broadcast = flags.testFlag(QNetworkInterface::CanBroadcast);
      local.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
      for (const QNetworkAddressEntry& entry : each.addressEntries()) {
        // An interface with IPv6 addresses only stays in the list with no addresses, and
        // InterfacesInUse then passes it on as having none.
        if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
        local.addresses.push_back(
            {entry.ip().toIPv4Address(), entry.netmask().toIPv4Address()});
      }
      all.push_back(std::move(local));
    }
    return all;
  }
};

int PrefixLength(uint32_t netmask) {
  int length = 0;
  for (uint32_t bit = 0x80000000u; bit != 0 && (netmask & bit) != 0; bit >>= 1)
    ++length;
  return length;
}

}  // namespace

const InterfaceLister& SystemInterfaces() {
  static const QtInterfaces system;
  return system;
}

QStringList SplitInterfaceNames(const QString& list) {
  QStringList names;
  for (const std::string& name : wire::SplitInterfaceNames(list.toStdString()))
    names << QString::fromStdString(name);
  return names;
}

QStringList UnknownInterfaces(const std::vector<LocalInterface>& all,
                              const QStringList& chosen) {
  QStringList unknown;
  for (const QString& name : chosen) {
    const bool known = std::any_of(all.begin(), all.end(), [&](const auto& each) {
      return each.name == name;
    });
    // A name chosen twice is reported once.
    if (!known && !unknown.contains(name)) unknown << name;
  }
  return unknown;
}

std::vector<LocalInterface> InterfacesInUse(
    const std::vector<LocalInterface>& all, const QStringList& chosen) {
  std::vector<wire::InterfaceState> states;
  states.reserve(all.size());
  // States are built in the order of `all`, one for each interface, because the indices that come
  // back are used on `all` directly.
  for (const LocalInterface& each : all)
    states.push_back({each.up, !each.addresses.empty(), each.broadcast,
                      each.loopback, chosen.contains(each.name)});
  std::vector<LocalInterface> in_use;
  for (const std::size_t i : wire::InterfacesToUse(states, !chosen.isEmpty()))
    in_use.push_back(all[i]);
  return in_use;
}

QString AnsweringInterface(const std::vector<LocalInterface>& in_use,
                           const uint8_t ip[4]) {
  const uint32_t clock = (uint32_t{ip[0]} << 24) | (uint32_t{ip[1]} << 16) |
                         (uint32_t{ip[2]} << 8) | uint32_t{ip[3]};
  int best = -1;
  QStringList holders;
  for (const LocalInterface& each : in_use) {
    int longest = -1;
    for (const LocalInterface::Ipv4& address : each.addresses) {
      // A mask the system did not report would hold every address.
      if (address.netmask == 0) continue;
      if ((clock & address.netmask) == (address.address & address.netmask))
        longest = std::max(longest, PrefixLength(address.netmask));
    }
    if (longest < 0 || longest < best) continue;
    if (longest > best) holders.clear();
    best = longest;
    holders << each.name;
  }
  if (!holders.isEmpty()) return holders.join(QStringLiteral(", "));
  return in_use.size() == 1 ? in_use.front().name : QString();
}

}  // namespace tvn::window
