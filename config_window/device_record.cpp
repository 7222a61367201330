// device_record.cpp - building records and answers, node texts.
#include "config_window/device_record.h"

#include <cstdio>
#include <cstring>

#include "protocol/wire.h"
#include "text/forms.h"

namespace tvn::window {

// The copy relies on the static_asserts beside DeviceRecord: a field added or moved in only one of
// the two types would break it.
DeviceRecord RecordFromInfo(const ethtablo_info& info, int32_t sync) {
  DeviceRecord record;
  // The record begins with the 56 bytes of ethtablo_info, field for field.
  std::memcpy(static_cast<void*>(&record), &info, sizeof info);
  // A name that fills all 32 bytes loses its last one, so later readers find an end.
  record.name[sizeof record.name - 1] = '\0';
  record.sync = sync;
  return record;
}

bool SameMac(const ethtablo_mac& a, const ethtablo_mac& b) {
  return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

// Values other than 0 and 1, kSyncUndecided among them, give the warning triangle.
StateImage RestingImage(int32_t sync) {
  if (sync == 0) return kImageSynced;
  if (sync == 1) return kImageNoSync;
  return kImageUndecided;
}

std::string ChildText(const DeviceRecord& record, int child) {
  using text::IpToStr;
  switch (child) {
    case 1:
      return "mac = " + text::MacToStr(record.mac.bytes);
    case 2:
      return "ip = " + IpToStr(record.ip);
    case 3:
      return "mask = " + IpToStr(record.mask);
    case 4:
      return "gw = " + IpToStr(record.gateway);
    case 5: {
      const wire::CalendarDate date =
          wire::CalendarFromDeviceDate(record.versionDate);
      char text[64];
      // The high byte is the major number: 0x0105 shows as "1.5". Day and month are not padded.
      std::snprintf(text, sizeof text, "version = %u.%u (%d/%d/%d)",
                    unsigned{record.version} >> 8, record.version & 0xFFu,
                    date.day, date.month, date.year);
      return text;
    }
    default:
      // Node 0 and the interface node get an empty text, because the table fills those itself.
      return {};
  }
}

}  // namespace tvn::window
