// port_owner_linux.cpp - FindUdpPortOwner from /proc: the socket's inode in
// /proc/net/udp (udp6), then the process whose descriptors include it.
// Processes of other users cannot be looked into and stay unnamed.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "config_window/port_owner.h"

namespace tvn::window {
namespace {

namespace fs = std::filesystem;

// Inodes of the sockets in a /proc/net/udp table bound to `port`.  A row:
// "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout
// inode ...", the local address as HEXADDR:HEXPORT.
void CollectSocketInodes(const char* table, uint16_t port,
                         std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid,
        timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >>
          retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    const std::size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    unsigned long local_port = 0;
    try {
      local_port = std::stoul(local.substr(colon + 1), nullptr, 16);
    } catch (...) {
      continue;
    }
    if (local_port == port && inode != "0") inodes.insert(inode);
  }
}

std::string ProgramName(const fs::path& process) {
  std::ifstream in(process / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

std::optional<PortOwner> FindUdpPortOwner(uint16_t port) {
  std::set<std::string> inodes;
  CollectSocketInodes("/proc/net/udp", port, inodes);
  CollectSocketInodes("/proc/net/udp6", port, inodes);
  if (inodes.empty()) return std::nullopt;

  // Processes come and go while they are listed: any error only means that
  // one is not the owner.
  try {
    std::error_code error;
    for (const fs::directory_entry& process :
         fs::directory_iterator("/proc", error)) {
      const std::string pid = process.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      try {
        std::error_code fd_error;
        for (const fs::directory_entry& fd :
             fs::directory_iterator(process.path() / "fd", fd_error)) {
          std::error_code link_error;
          const std::string target =
              fs::read_symlink(fd.path(), link_error).string();
          if (link_error || target.rfind("socket:[", 0) != 0) continue;
          const std::string inode = target.substr(8, target.size() - 9);
          if (inodes.count(inode) != 0) {
            return PortOwner{std::stol(pid), ProgramName(process.path())};
          }
        }
      } catch (const fs::filesystem_error&) {
      }
    }
  } catch (const fs::filesystem_error&) {
  }
  return std::nullopt;
}

}  // namespace tvn::window
