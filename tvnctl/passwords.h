// passwords.h - where each clock's password comes from: a device list's
// row for the clocks it lists, else one password for every clock from a
// file only its owner may read, the command line (with a warning: other
// users see it in the process list) or the environment, else 0000.
//
// Main thread, before the engine starts.
#ifndef TVN_TVNCTL_PASSWORDS_H
#define TVN_TVNCTL_PASSWORDS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "device_list/device_list.h"
#include "tvn.h"
#include "tvnctl/command_line.h"

namespace tvn::ctl {

class Passwords {
 public:
  // Reads --password-file, --password, the value of TVN_PASSWORD
  // (`environment`, null when unset) and --list.  False with `error` for a
  // password that is not 1 to 4 hexadecimal digits or a file that cannot be
  // read; `warnings` gets what the user should hear (an exposed file, a
  // password on the command line).
  bool Read(const CommandLine& command, const char* environment,
            std::vector<std::string>& warnings, std::string& error);

  // A clock's own password from now on (a device-list plan's rows).
  void SetForClock(const uint8_t mac[6], uint16_t password);

  uint16_t For(const ethtablo_mac& mac) const;
  uint16_t common() const { return common_; }
  // The rows of --list, in file order (empty without it).
  const std::vector<device_list::DeviceListRow>& listed() const {
    return listed_;
  }

 private:
  uint16_t common_ = 0;
  std::unordered_map<uint64_t, uint16_t> per_clock_;
  std::vector<device_list::DeviceListRow> listed_;
};

// 1 to 4 hexadecimal digits, blanks around them allowed.
bool ReadPasswordText(std::string_view text, uint16_t& password);

}  // namespace tvn::ctl

#endif  // TVN_TVNCTL_PASSWORDS_H
