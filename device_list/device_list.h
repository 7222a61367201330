// device_list.h - the device list file (config.csv) and the scan rules of
// its fields, which the window's address and password fields follow too.
//
// Shared by the console tool and the window; stateless, every call opens,
// handles and closes its file.  Called on the calling program's main thread
// (any thread is safe: nothing is shared between calls).
//
// A row is "MAC;sync;IP;password;name;" ended by CR LF.  Rows are read with
// the scan rules of "%02X:%02X:%02X:%02X:%02X:%02X;%d;%d.%d.%d.%d;%X;%[^;]",
// implemented by hand so that any byte sequence is handled safely.
#ifndef TVN_DEVICE_LIST_DEVICE_LIST_H
#define TVN_DEVICE_LIST_DEVICE_LIST_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/wire.h"

namespace tvn::files {
class FileSystem;
}

namespace tvn::device_list {

using files::FileSystem;

// One row of the file.
struct DeviceListRow {
  uint8_t mac[6] = {};
  int32_t sync = 0;        // 0 synchronised, 1 left alone, others kept as read
  uint8_t ip[4] = {};
  uint32_t password = 0;   // the column's number; users keep its low 16 bits
  char name[wire::kNameField] = {};  // 0..31 bytes, zero-ended
};

// Chunk sizes and row capacities of the two programs.
inline constexpr std::size_t kWindowChunk = 512;
inline constexpr std::size_t kWindowRowCapacity = 79;
inline constexpr std::size_t kConsoleChunk = 16384;
inline constexpr std::size_t kConsoleRowCapacity = 1023;

using RowConsumer = std::function<void(const DeviceListRow&)>;

// Reads `path` in chunks of `chunk_size` bytes and hands every row that
// scans to `consumer`, in file order.  LF ends a row, CR is dropped
// wherever it stands, bytes beyond `row_capacity` in a row are dropped, and
// a last row without LF counts.  A file that cannot be opened yields no
// rows; a failed read ends the file there.  Only a regular file is read:
// a FIFO or a device would hold the program.  The result does not depend
// on `chunk_size` (0 is taken as 1).  Returns a sentence for the user when
// the file is there but was refused; empty otherwise.
std::string ReadDeviceList(const std::string& path, std::size_t chunk_size,
                           std::size_t row_capacity,
                           const RowConsumer& consumer);
// The same through `fs` (tests inject failures).
std::string ReadDeviceList(FileSystem& fs, const std::string& path,
                           std::size_t chunk_size, std::size_t row_capacity,
                           const RowConsumer& consumer);

// Scans one row (without its line end).  The row ends at its first zero
// byte.  A name of more than 31 bytes is cut to its first 31; an empty name
// counts only when its ';' follows (the writer's "...;0000;;" of a clock
// without a name).  False when fewer than all 13 fields scan; `out` is then
// left unchanged.
bool ParseDeviceListRow(std::string_view row, DeviceListRow& out);

// The rows as the file holds them, in order, each as
// "%02X:%02X:%02X:%02X:%02X:%02X;%d;%d.%d.%d.%d;%04X;%s;" and CR LF; CR and
// LF bytes of a name are left out so that every row stays one line.  The
// one writer of the format (clock_sim's rehearsal lists use it too).
std::string FormatDeviceListRows(std::span<const DeviceListRow> rows);

// Writes FormatDeviceListRows(rows) over `path` with files::ReplaceFile, so
// the old list is replaced whole or not at all.  A symbolic link at `path`
// is written through; an existing file keeps its permissions, a new one
// gets owner read and write only (the rows hold passwords).  False when the
// list could not be written; the old file, if any, is then exactly as it
// was and no temporary file is left.  An existing file that this process
// may not write is not replaced (false).
bool WriteDeviceList(const std::string& path,
                     std::span<const DeviceListRow> rows);
// The same through `fs` (tests inject failures).
bool WriteDeviceList(FileSystem& fs, const std::string& path,
                     std::span<const DeviceListRow> rows);

// The row's name up to its zero byte, at most 31 bytes.
std::string_view RowName(const DeviceListRow& row);
// Stores the first 31 bytes of `name` (up to a zero byte) zero-ended.
void SetRowName(DeviceListRow& row, std::string_view name);

// Four decimal numbers 0..255 joined by '.', each after optional blanks
// and an optional sign; anything after the fourth number is ignored.
// Leaves `ip` alone when false.
bool StrToIp(std::string_view text, uint8_t ip[4]);
// One to four hex digits (either case) after optional blanks; further
// digits are ignored.  Leaves `password` alone when false.
bool StrToPassword(std::string_view text, uint16_t& password);

}  // namespace tvn::device_list

#endif  // TVN_DEVICE_LIST_DEVICE_LIST_H
