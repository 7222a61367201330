// device_record.h - the window's record of one clock, the copy of an answer
// that the window keeps, and the texts and state images a clock's tree nodes
// show.
//
// Value types and pure functions.  The callback adapter builds these values
// on the library's receiver thread; everything else uses them on the UI
// thread.
#ifndef TVN_CONFIG_WINDOW_DEVICE_RECORD_H
#define TVN_CONFIG_WINDOW_DEVICE_RECORD_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/forwarded_answer.h"
#include "tvn.h"

namespace tvn::window {

inline constexpr int kMaxDevices = 256;
inline constexpr int kNodesPerDevice = 7;  // the device node and six children
// The last child: the PC's interface the clock answers on ("iface = ...").
inline constexpr int kInterfaceNode = 6;

// The fields of ethtablo_info in the same order and widths, then `sync`.
struct DeviceRecord {
  ethtablo_mac mac{};
  uint8_t reserved[2] = {};
  char name[wire::kNameField] = {};  // windows-1251 bytes, zero-ended
  uint8_t ip[4] = {};
  uint8_t mask[4] = {};
  uint8_t gateway[4] = {};
  uint16_t version = 0;
  uint16_t versionDate = 0;
  // 0 synchronised, 1 left alone by the console tool, others undecided.
  int32_t sync = 0;
};
static_assert(offsetof(DeviceRecord, name) == offsetof(ethtablo_info, name));
static_assert(offsetof(DeviceRecord, ip) == offsetof(ethtablo_info, ip));
static_assert(offsetof(DeviceRecord, versionDate) ==
              offsetof(ethtablo_info, versionDate));
static_assert(offsetof(DeviceRecord, sync) == sizeof(ethtablo_info));

// A clock first met through a device-info answer has not been decided on.
inline constexpr int32_t kSyncUndecided = -1;

// All fields of `info` with the given flag.
DeviceRecord RecordFromInfo(const ethtablo_info& info, int32_t sync);

// What the window keeps of an answer datagram: its header and, for
// ETH_ANS_NET, the clock's new name and network settings.
using DeviceAnswer = wire::ForwardedAnswer;

bool SameMac(const ethtablo_mac& a, const ethtablo_mac& b);

// State images of the device nodes, indexes into the window's picture list.
enum StateImage : int {
  kImageArrow = 0,      // olive arrow, never shown
  kImageSynced = 1,     // green tick
  kImageUpdate = 2,     // blue circling arrows: network settings sent
  kImageSearch = 3,     // magnifying glass: search under way
  kImageBadPassword = 4,  // red cross
  kImageNoSync = 5,     // grey tick
  kImageUndecided = 6,  // yellow warning triangle
  kImageCount = 7,
};

// The image a device rests on for its flag.
StateImage RestingImage(int32_t sync);

// Texts of the child nodes 1 to 5 ("mac = ...", "ip = ...",
// "mask = ...", "gw = ...", "version = ..."); ASCII.  The interface node
// is not the record's: the table keeps it.
std::string ChildText(const DeviceRecord& record, int child);

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_DEVICE_RECORD_H
