// site_topology.cpp - building and tearing down the namespaces of a site.
#include "tests/support/site_topology.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tvn::testing {
namespace {

// Builds test sites by running `ip` through a shell. The constructor clears what dead processes
// left and makes the PC's namespace, AddLan and AddTrunk add namespaces, links and fleet files,
// and StartFleets then launches the simulators inside. A LAN's number is its position in lans_
// plus one, and addresses, MACs, file names and device rows all derive from it. A failing step
// leaves its text in error_ and returns false, while the namespaces made so far stay listed for
// the destructor.
constexpr const char kNamePrefix[] = "tvnsite-";
constexpr const char kNamespaceDirectory[] = "/run/netns";

// Runs a shell command; its output goes into `output`.  The exit status.
int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  // Folding stderr into the pipe is what brings the complaints of `ip` into error_, where AddTrunk
  // searches them.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  // This is a wait status, not the bare code: exit 1 comes back as 256 on Linux, so callers
  // compare it with 0 only.
  return pclose(pipe);
}

// Namespaces of earlier runs that died before they could clean up: their
// names carry the pid of a process that no longer exists.
void RemoveStaleNamespaces() {
  DIR* directory = opendir(kNamespaceDirectory);
  if (directory == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.rfind(kNamePrefix, 0) != 0) continue;
    // sizeof counts the terminating NUL, hence the minus 1. "tvnsite-4321-0-pc" gives 4321, as
    // strtol stops at the next dash.
    const long pid = std::strtol(name.c_str() + sizeof kNamePrefix - 1,
                                 nullptr, 10);
    // Signal 0 only probes. ESRCH means the process is gone, whereas EPERM would mean a live one
    // of another user. Zero and negative pids would address process groups.
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      stale.push_back(name);
  }
  closedir(directory);
  std::string ignored;
  // Deleting waits until the directory is closed, so the listing does not change while it is read.
  for (const std::string& name : stale)
    RunCommand("ip netns del '" + name + "'", ignored);
}

// Two upper-case digits of the low byte: 300 is 0x12C and gives "2C". The mask keeps the text
// within the three-byte buffer.
std::string Hex2(int value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

}  // namespace

NamespaceEntry::NamespaceEntry(const std::string& netns) {
  // A network namespace belongs to a thread, hence thread-self. O_CLOEXEC keeps the descriptor out
  // of children started meanwhile.
  home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target =
      open((std::string(kNamespaceDirectory) + "/" + netns).c_str(),
           O_RDONLY | O_CLOEXEC);
  // Switching is tried only when the way back is already open.
  entered_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
}

NamespaceEntry::~NamespaceEntry() {
  if (entered_ && setns(home_, CLONE_NEWNET) != 0) {
    // Carrying on in the wrong namespace could reach a real network.
    std::fputs("cannot return to the test's own network namespace\n", stderr);
    // _Exit runs no destructors or exit handlers, so no teardown happens in the wrong namespace.
    // RemoveStaleNamespaces of a later run finds the leftovers by this dead pid.
    std::_Exit(3);
  }
  if (home_ >= 0) close(home_);
}

std::string SiteTopology::Unavailable() {
  if (geteuid() != 0) return "building network namespaces needs root";
  std::string output;
  // The listing itself is not used; a missing `ip` makes the shell return non-zero too.
  if (RunCommand("ip netns list", output) != 0)
    return "`ip netns` does not work here: " + output;
  return {};
}

SiteTopology::SiteTopology() {
  RemoveStaleNamespaces();
  // The counter tells the sites of one process apart: the second site of pid 4321 gets
  // "tvnsite-4321-1-".
  static std::atomic<int> sites{0};
  prefix_ = std::string(kNamePrefix) + std::to_string(getpid()) + "-" +
            std::to_string(sites++) + "-";
  pc_ = prefix_ + "pc";
  // An empty pc_ marks the site as unusable: AddLan and AddTrunk test it first, and error_ keeps
  // the reason.
  if (!MakeNamespace(pc_)) pc_.clear();
}

SiteTopology::~SiteTopology() {
  // The simulators go first, since a process still running inside would keep a namespace alive
  // after its name is deleted.
  for (LanFleet& lan : lans_) lan.clocks.reset();  // stopped by PID
  std::string ignored;
  for (auto name = namespaces_.rbegin(); name != namespaces_.rend(); ++name)
    RunCommand("ip netns del '" + *name + "'", ignored);
}

std::string SiteTopology::PathOf(const std::string& name) const {
  return directory_.PathOf(name);
}

// Every `ip` command names one of this site's namespaces: none can change
// the namespace the process runs in.
bool SiteTopology::Ip(const std::string& netns, const std::string& arguments) {
  // The prefix ends in a dash, so site 1 does not match the names of site 10. An empty pc_ is
  // refused here as well.
  if (netns.rfind(prefix_, 0) != 0) {
    error_ = "refusing to touch namespace " + netns;
    return false;
  }
  std::string output;
  if (RunCommand("ip -n '" + netns + "' " + arguments, output) != 0) {
    error_ = "ip -n " + netns + " " + arguments + ": " + output;
    return false;
  }
  return true;
}

bool SiteTopology::MakeNamespace(const std::string& netns) {
  std::string output;
  if (RunCommand("ip netns add '" + netns + "'", output) != 0) {
    error_ = "ip netns add " + netns + ": " + output;
    return false;
  }
  // Recorded before loopback is raised, so the namespace is deleted even if that step fails.
  namespaces_.push_back(netns);
  return Ip(netns, "link set lo up");
}

bool SiteTopology::AddLan(int clocks,
                          const std::vector<std::string>& clock_sim_options) {
  if (pc_.empty() || directory_.path().empty()) return false;
  // AddFleet appends to lans_ as its last step, so the number advances only when a LAN is
  // complete.
  const int n = static_cast<int>(lans_.size()) + 1;
  const std::string pc_interface = "lan" + std::to_string(n);
  const std::string netns = prefix_ + pc_interface;
  // The order matters: the namespace must exist before the veth's peer can be created in it, and
  // the link before it gets addresses.
  return MakeNamespace(netns) &&
         Ip(pc_, "link add " + pc_interface + " type veth peer name eth0 netns '" +
                     netns + "'") &&
         LinkUp(n, pc_interface, netns, "eth0") &&
         AddFleet(n, pc_interface, netns, clocks, clock_sim_options);
}

bool SiteTopology::AddTrunk(const std::vector<int>& vlans, int clocks_per_vlan) {
  if (pc_.empty() || directory_.path().empty()) return false;
  const std::string trunk = prefix_ + "trunk";
  if (!MakeNamespace(trunk) ||
      !Ip(pc_, "link add trunk0 type veth peer name t0 netns '" + trunk + "'") ||
      !Ip(pc_, "link set trunk0 up") || !Ip(trunk, "link set t0 up"))
    return false;
  for (const int id : vlans) {
    const int n = static_cast<int>(lans_.size()) + 1;
    const std::string vlan = std::to_string(id);
    const std::string pc_interface = "trunk0." + vlan;
    const std::string port = "t0." + vlan;
    const std::string netns = prefix_ + "vlan" + vlan;
    if (!Ip(pc_, "link add link trunk0 name " + pc_interface + " type vlan id " +
                     vlan)) {
      // A kernel without 802.1Q does not know the link type at all.
      vlan_unsupported_ =
          error_.find("Unknown device type") != std::string::npos ||
          error_.find("not supported") != std::string::npos;
      return false;
    }
    // The switch's side: the VLAN's port leaves the trunk namespace for the
    // VLAN's own, where its clock_sim binds port 5001 alone.
    if (!MakeNamespace(netns) ||
        !Ip(trunk, "link add link t0 name " + port + " type vlan id " + vlan) ||
        !Ip(trunk, "link set " + port + " netns '" + netns + "'") ||
        !Ip(netns, "link set " + port + " name eth0") ||
        !LinkUp(n, pc_interface, netns, "eth0") ||
        !AddFleet(n, pc_interface, netns, clocks_per_vlan, {}))
      return false;
  }
  return true;
}

bool SiteTopology::LinkUp(int n, const std::string& pc_interface,
                          const std::string& netns,
                          const std::string& lan_interface) {
  const std::string number = std::to_string(n);
  return Ip(pc_, "addr add 10." + number + ".0.1/16 dev " + pc_interface) &&
         Ip(netns, "addr add 10." + number + ".0.2/16 dev " + lan_interface) &&
         Ip(pc_, "link set " + pc_interface + " up") &&
         Ip(netns, "link set " + lan_interface + " up");
}

bool SiteTopology::AddFleet(int n, const std::string& pc_interface,
                            const std::string& netns, int clocks,
                            const std::vector<std::string>& clock_sim_options) {
  const std::string number = std::to_string(n);
  LanFleet lan;
  lan.pc_interface = pc_interface;
  lan.netns = netns;
  lan.fleet_file = PathOf("lan" + number + ".ini");
  std::ofstream fleet(lan.fleet_file);
  fleet << "[defaults]\npassword = 0\nmask = 255.255.0.0\ngateway = 10."
        << number << ".0.1\n";
  for (int clock = 1; clock <= clocks; ++clock) {
    // The clock number is split into two bytes: clock 300 of LAN 2 gets 02:00:00:02:01:2C and
    // 10.2.2.44. Adding 1 to the third octet keeps clocks out of 10.N.0.x, where the link's own
    // ends are.
    const std::string mac = "02:00:00:" + Hex2(n) + ":" + Hex2(clock >> 8) +
                            ":" + Hex2(clock);
    const std::string ip = "10." + number + "." +
                           std::to_string((clock >> 8) + 1) + "." +
                           std::to_string(clock & 0xFF);
    const std::string name = "L" + number + "-" + std::to_string(clock);
    fleet << "[clock]\nmac = " << mac << "\nip = " << ip << "\nname = " << name
          << "\n";
    lan.device_rows.push_back(mac + ";0;" + ip + ";0;" + name + ";\r\n");
  }
  // A file that could not be opened fails here too, as the stream's error state persists.
  if (!fleet.flush()) {
    error_ = "cannot write " + lan.fleet_file;
    return false;
  }
  lan.clocks = std::make_unique<ClockSimProcess>();
  std::vector<std::string> arguments = {"--fleet", lan.fleet_file,
                                        "--allow-real-network"};
  arguments.insert(arguments.end(), clock_sim_options.begin(),
                   clock_sim_options.end());
  lan.clock_sim_arguments = arguments;
  lans_.push_back(std::move(lan));
  return true;
}

bool SiteTopology::StartFleets() {
  for (LanFleet& lan : lans_) {
    // clock_sim starts inside the LAN's namespace: the child inherits it.
    NamespaceEntry inside(lan.netns);
    if (!inside.entered()) {
      error_ = "cannot enter " + lan.netns;
      return false;
    }
    if (!lan.clocks->StartAndWaitReady(lan.clock_sim_arguments)) {
      error_ = "clock_sim in " + lan.netns + ": " + lan.clocks->Stderr();
      return false;
    }
  }
  return true;
}

std::string SiteTopology::DeviceList(const std::vector<int>& lans) const {
  std::string rows;
  for (std::size_t i = 0; i < lans_.size(); ++i) {
    // Rows follow the order of lans_, whatever the order asked for: with three LANs, {2, 2, 9}
    // gives LAN 2 once and ignores 9.
    bool wanted = lans.empty();
    for (int n : lans) wanted = wanted || n == static_cast<int>(i) + 1;
    if (!wanted) continue;
    for (const std::string& row : lans_[i].device_rows) rows += row;
  }
  return rows;
}

}  // namespace tvn::testing
