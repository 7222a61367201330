// site_topology.h - a site of several clock LANs built from private network
// namespaces for tests and benchmarks: a "PC" namespace with no default
// route and one veth per LAN, each leading to a LAN namespace where a
// clock_sim fleet of its own answers; or one veth as a VLAN trunk, with an
// 802.1Q sub-interface per VLAN on both ends and a fleet per VLAN.  Everything is made and torn down by
// the object (also when a test fails); nothing touches the namespace the
// process itself runs in, which must be a private one with only loopback
// (the caller runs under scripts/netns_run.sh and links network_guard.cpp).
//
// Used from the test's main thread.  Needs root (ip netns).
#ifndef TVN_TESTS_SUPPORT_SITE_TOPOLOGY_H
#define TVN_TESTS_SUPPORT_SITE_TOPOLOGY_H

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/clock_sim_process.h"

namespace tvn::testing {

// The calling thread's network namespace switched to a named one for the
// object's life; sockets and children made meanwhile belong there.
class NamespaceEntry {
 public:
  explicit NamespaceEntry(const std::string& netns);
  ~NamespaceEntry();
  NamespaceEntry(const NamespaceEntry&) = delete;
  NamespaceEntry& operator=(const NamespaceEntry&) = delete;
  bool entered() const { return entered_; }

 private:
  int home_ = -1;
  bool entered_ = false;
};

struct LanFleet {
  std::string pc_interface;  // the PC's interface that leads there: "lanN"
  std::string netns;
  std::string fleet_file;
  std::vector<std::string> device_rows;  // config.csv rows of its clocks
  std::vector<std::string> clock_sim_arguments;
  std::unique_ptr<ClockSimProcess> clocks;
};

class SiteTopology {
 public:
  // Why the site cannot be built here (not root, no `ip`), or empty.
  static std::string Unavailable();

  SiteTopology();
  // Stops every fleet and deletes every namespace made.
  ~SiteTopology();
  SiteTopology(const SiteTopology&) = delete;
  SiteTopology& operator=(const SiteTopology&) = delete;

  // Adds LAN n (from 1, at most 200) with `clocks` simulated clocks of
  // MACs 02:00:00:NN:HH:LL (NN the LAN, HHLL the clock from 1) and
  // password 0; the PC's interface "lanN" gets 10.N.0.1/16, the LAN's
  // "eth0" 10.N.0.2/16.  False (with Error()) when a step failed.
  bool AddLan(int clocks, const std::vector<std::string>& clock_sim_options = {});
  // Adds one LAN per VLAN id of `vlans` (1 to 4094), all over one trunk:
  // the PC's veth "trunk0" leads to a namespace holding its peer "t0" (a
  // switch's trunk port).  Each VLAN is an 802.1Q sub-interface on both
  // ends: the PC's "trunk0.ID", addressed as a LAN's "lanN" would be, and
  // the switch's "t0.ID", moved into the VLAN's own namespace as its
  // clocks' "eth0".  Clocks and addresses as AddLan, N counting on from
  // the LANs added before.  False (with Error()) when a step failed.
  bool AddTrunk(const std::vector<int>& vlans, int clocks_per_vlan);
  // True after AddTrunk failed because the kernel has no 802.1Q support.
  bool VlanUnsupported() const { return vlan_unsupported_; }
  // Starts every LAN's clock_sim; false when one did not get ready.
  bool StartFleets();

  // Runs `ip -n <the PC namespace> IP_ARGUMENTS`; true when it succeeded.
  bool IpInPc(const std::string& ip_arguments) { return Ip(pc_, ip_arguments); }

  // The device list of every clock of the named LANs (all when empty).
  std::string DeviceList(const std::vector<int>& lans = {}) const;

  const std::string& PcNamespace() const { return pc_; }
  std::vector<LanFleet>& Lans() { return lans_; }
  const std::string& Error() const { return error_; }
  // A file path in the site's own temporary directory.
  std::string PathOf(const std::string& name) const;

 private:
  bool Ip(const std::string& netns, const std::string& arguments);
  bool MakeNamespace(const std::string& netns);
  // Addresses and raises both ends of LAN n's link.
  bool LinkUp(int n, const std::string& pc_interface, const std::string& netns,
              const std::string& lan_interface);
  // LAN n's fleet file and clock_sim, behind `pc_interface` in `netns`.
  bool AddFleet(int n, const std::string& pc_interface, const std::string& netns,
                int clocks, const std::vector<std::string>& clock_sim_options);

  std::string prefix_;
  std::string pc_;
  TemporaryDirectory directory_{"site_topology"};
  std::vector<std::string> namespaces_;  // made by this object
  std::vector<LanFleet> lans_;
  std::string error_;
  bool vlan_unsupported_ = false;
};

}  // namespace tvn::testing

#endif  // TVN_TESTS_SUPPORT_SITE_TOPOLOGY_H
