// device_list.h - the device list file (config.csv) and the text forms of
// MAC addresses, IPv4 addresses and passwords.
//
// Shared by the console tool and the window; stateless, every call opens,
// handles and closes its file.  Called on the calling program's main thread.
#ifndef TVN_DEVICE_LIST_DEVICE_LIST_H
#define TVN_DEVICE_LIST_DEVICE_LIST_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tvn::device_list {

// One row of the file.
struct DeviceListRow {
  uint8_t mac[6] = {};
  int32_t sync = 0;        // 0 synchronised, 1 left alone, others kept as read
  uint8_t ip[4] = {};
  uint32_t password = 0;   // the column's number; users keep its low 16 bits
  char name[32] = {};      // 1..31 bytes, zero-ended
};

// Chunk sizes and row capacities of the two programs.
inline constexpr std::size_t kWindowChunk = 512;
inline constexpr std::size_t kWindowRowCapacity = 79;
inline constexpr std::size_t kConsoleChunk = 16384;
inline constexpr std::size_t kConsoleRowCapacity = 1023;

using RowConsumer = std::function<void(const DeviceListRow&)>;

// Reads `path` in chunks and hands every row that scans to `consumer`, in
// file order.  A file that cannot be opened yields no rows.
void ReadDeviceList(const std::string& path, std::size_t chunk_size,
                    std::size_t row_capacity, const RowConsumer& consumer);

// Scans one row (without its line end) with the file's scan rules.
bool ParseDeviceListRow(std::string_view row, DeviceListRow& out);

// Writes the rows, each ended by CR LF, to a temporary file beside `path`
// and renames it over `path`; on any failure the old file stays as it was.
// Returns false when the file could not be written.
bool WriteDeviceList(const std::string& path,
                     std::span<const DeviceListRow> rows);

// "%02X:%02X:%02X:%02X:%02X:%02X"
std::string MacToStr(const uint8_t mac[6]);
// "%d.%d.%d.%d"
std::string IpToStr(const uint8_t ip[4]);
// Four decimal numbers 0..255 joined by '.'; leaves `ip` alone when false.
bool StrToIp(std::string_view text, uint8_t ip[4]);
// One to four hex digits after optional blanks; leaves `password` alone
// when false.
bool StrToPassword(std::string_view text, uint16_t& password);

}  // namespace tvn::device_list

#endif  // TVN_DEVICE_LIST_DEVICE_LIST_H
