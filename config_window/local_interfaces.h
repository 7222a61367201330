// local_interfaces.h - the PC's own network interfaces as the window needs
// them: the names an operator chose, which of them the PC lacks, the ones
// requests leave by (the protocol library's rule), and which of those a
// clock's address belongs to.
//
// The library cannot tell the window on which interface an answer came in,
// so the window works it out from the clock's address and the PC's subnets.
// The list comes through InterfaceLister, which tests replace; the system's
// own is read with QNetworkInterface.  UI thread only.
#ifndef TVN_CONFIG_WINDOW_LOCAL_INTERFACES_H
#define TVN_CONFIG_WINDOW_LOCAL_INTERFACES_H

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace tvn::window {

struct LocalInterface {
  QString name;  // as TVN_INTERFACES names it
  bool up = false;  // up and running (has a link)
  bool broadcast = false;
  bool loopback = false;
  struct Ipv4 {
    uint32_t address = 0;  // host byte order
    uint32_t netmask = 0;
  };
  std::vector<Ipv4> addresses;
};

class InterfaceLister {
 public:
  virtual ~InterfaceLister() = default;
  // Every interface of the PC, in the system's order.
  virtual std::vector<LocalInterface> List() const = 0;
};

// The system's list; lives as long as the program.
const InterfaceLister& SystemInterfaces();

// Names as TVN_INTERFACES and --interface give them, split as the library
// splits them (protocol/interface_choice.h).
QStringList SplitInterfaceNames(const QString& list);

// The names of `chosen` that no interface of `all` has, in their order.
QStringList UnknownInterfaces(const std::vector<LocalInterface>& all,
                              const QStringList& chosen);

// The interfaces requests leave by, picked by the library's own rule
// (protocol/interface_choice.h).
std::vector<LocalInterface> InterfacesInUse(
    const std::vector<LocalInterface>& all, const QStringList& chosen);

// The interface a clock at `ip` (network byte order, as on the wire)
// answers on: the one in use whose subnet holds the address (the most
// specific; several with the same subnet, comma-separated); else the only
// one in use; else empty, not known.
QString AnsweringInterface(const std::vector<LocalInterface>& in_use,
                           const uint8_t ip[4]);

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_LOCAL_INTERFACES_H
