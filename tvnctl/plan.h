// plan.h - what the user wants the clocks to hold: a clock's MAC and
// settings as `set` takes them (name=, ip=, ...), and plan files, either
// CSV with a header line (mac,name,ip,mask,gateway,brightness; an empty
// cell leaves the setting as it is) or a device list (config.csv), whose
// rows also carry each clock's password.  Every refusal names its place
// (file, line and column) before anything is sent.
//
// Pure apart from the plan's bytes handed in; main thread.
#ifndef TVN_TVNCTL_PLAN_H
#define TVN_TVNCTL_PLAN_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/wire.h"
#include "tvn.h"

namespace tvn::ctl {

// The settings a clock is to have; an absent one is left as it is.
struct WantedSettings {
  std::optional<std::string> name;  // windows-1251 bytes, 1..31
  std::optional<wire::Ip4> ip, mask, gateway;
  std::optional<uint32_t> brightness;  // 0..9

  bool empty() const {
    return !name && !ip && !mask && !gateway && !brightness;
  }
};

struct PlanEntry {
  ethtablo_mac mac{};
  WantedSettings wanted;
  std::optional<uint16_t> password;  // a device list's row
  int line = 0;
};

inline constexpr uint32_t kMaxBrightness = 9;

// Six pairs of hexadecimal digits (either case) joined by ':' or '-'.
bool ReadMacText(std::string_view text, ethtablo_mac& mac);

// One setting, `key` one of name, ip, mask, gateway, brightness and
// `value` its text (a name in UTF-8).  False with `error` (one phrase
// naming the setting and what is wrong with the value).
bool ReadSetting(std::string_view key, std::string_view value,
                 WantedSettings& wanted, std::string& error);

// The plan in `bytes` (the file `path`, named in the errors).  Every
// refusal is one line "PATH:LINE:COLUMN: what"; the entries are
// meaningful only when `errors` stays empty.  A MAC named twice is
// refused at its second line.
void ReadPlan(const std::string& path, std::string_view bytes,
              std::vector<PlanEntry>& entries,
              std::vector<std::string>& errors);

}  // namespace tvn::ctl

#endif  // TVN_TVNCTL_PLAN_H
