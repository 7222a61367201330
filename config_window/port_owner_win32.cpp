// port_owner_win32.cpp - FindUdpPortOwner from the system's UDP tables
// (GetExtendedUdpTable with owner PIDs, IPv4 and IPv6), the program named
// by its image file.  A process this user may not open is not named, as on
// Linux.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <string>
#include <utility>
#include <vector>

#include "config_window/port_owner.h"
#include "text/wide_text.h"

namespace tvn::window {
namespace {

// The table of one address family, or empty when the system gave none.
// Its size can grow between the two calls: ask again while it does.
std::vector<unsigned char> UdpTable(ULONG family) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    table.resize(size);
    const DWORD result = GetExtendedUdpTable(
        table.empty() ? nullptr : table.data(), &size, FALSE, family,
        UDP_TABLE_OWNER_PID, 0);
    if (result == NO_ERROR) return table;
    if (result != ERROR_INSUFFICIENT_BUFFER) break;
  }
  return {};
}

// The PID holding `port` in one family's table, 0 when none does.
template <typename Table>
DWORD OwnerIn(const std::vector<unsigned char>& bytes, uint16_t port) {
  if (bytes.size() < sizeof(DWORD)) return 0;
  const auto* table = reinterpret_cast<const Table*>(bytes.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    // The port sits in network byte order in the low 16 bits.
    const auto local = static_cast<uint16_t>(table->table[i].dwLocalPort);
    if (ntohs(local) == port) return table->table[i].dwOwningPid;
  }
  return 0;
}

// "tvrn_control.exe" for the process, empty when it cannot be opened.
std::string ImageFileName(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  wchar_t path[MAX_PATH * 4];
  DWORD length = sizeof path / sizeof path[0];
  const bool named = QueryFullProcessImageNameW(process, 0, path, &length) != 0;
  CloseHandle(process);
  if (!named) return {};
  std::wstring full(path, length);
  const std::size_t slash = full.find_last_of(L"\\/");
  if (slash != std::wstring::npos) full.erase(0, slash + 1);
  return text::Utf8FromWide(full.c_str());
}

}  // namespace

std::optional<PortOwner> FindUdpPortOwner(uint16_t port) {
  DWORD pid = OwnerIn<MIB_UDPTABLE_OWNER_PID>(UdpTable(AF_INET), port);
  if (pid == 0) pid = OwnerIn<MIB_UDP6TABLE_OWNER_PID>(UdpTable(AF_INET6), port);
  if (pid == 0) return std::nullopt;
  std::string program = ImageFileName(pid);
  if (program.empty()) return std::nullopt;
  return PortOwner{static_cast<long>(pid), std::move(program)};
}

}  // namespace tvn::window
