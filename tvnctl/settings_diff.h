// settings_diff.h - what must be sent to bring a clock from the settings it
// reports to the wanted ones: only what differs, so a value the clock
// already holds is never sent, and a plan applied twice sends nothing the
// second time.
//
// Pure; main thread.
#ifndef TVN_TVNCTL_SETTINGS_DIFF_H
#define TVN_TVNCTL_SETTINGS_DIFF_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/wire.h"
#include "tvnctl/plan.h"

namespace tvn::ctl {

// One setting that changes, its values as the user reads them (UTF-8).
struct Change {
  std::string setting;  // name, ip, mask, gateway, brightness
  std::string from, to;
};

struct SettingsDiff {
  bool net = false;          // name, IP, mask or gateway: one SET_NET
  wire::NetSettings new_net;  // the reported settings, wanted ones over them
  bool brightness = false;   // one SET_NV
  uint32_t new_brightness = 0;
  std::vector<Change> changes;  // in the order name, ip, mask, gateway,
                                // brightness
  bool empty() const { return !net && !brightness; }
};

// `brightness` is what the clock reported, nothing when it did not say
// (a wanted brightness is then sent).
SettingsDiff DiffSettings(const WantedSettings& wanted,
                          const wire::NetSettings& current,
                          std::optional<uint32_t> brightness);

// Text forms shared with the output.
std::string Ip4Text(wire::Ip4 address);
std::string NameText(const char* cp1251);  // UTF-8, control bytes as '?'

}  // namespace tvn::ctl

#endif  // TVN_TVNCTL_SETTINGS_DIFF_H
