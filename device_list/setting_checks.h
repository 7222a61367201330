// setting_checks.h - a clock's settings as a person types them: an IPv4
// address and nothing else, a subnet mask whose ones come first, and a name
// the clock can hold.  The window's fields and tvnctl's arguments and plans
// read them by these rules, each program with its own words for a refusal.
//
// Pure functions, any thread.
#ifndef TVN_DEVICE_LIST_SETTING_CHECKS_H
#define TVN_DEVICE_LIST_SETTING_CHECKS_H

#include <cstdint>
#include <string_view>

#include "protocol/wire.h"

namespace tvn::device_list {

enum class SettingProblem {
  kNone,
  kNotAnAddress,       // not four numbers 0..255 joined by '.', alone
  kMaskNotContiguous,  // an address, but its ones do not come first
  kNameNotCp1251,      // not UTF-8, or a letter windows-1251 lacks
  kNameEmpty,
  kNameTooLong,        // more than 31 bytes in windows-1251
  kNameForbiddenByte,  // ';' (config.csv's column end) or a control byte
};

// An IPv4 address alone, blanks around it allowed: "192.168.10.23", not
// "192.168.10.23/24" or "1.2.3.4x".  `address` is left alone on a refusal.
SettingProblem CheckAddressText(std::string_view text, uint8_t address[4]);
// An address whose ones come first (255.255.255.0, not 255.0.255.0).
SettingProblem CheckMaskText(std::string_view text, uint8_t mask[4]);
// A name in UTF-8 as the request and config.csv carry it: 1 to 31
// windows-1251 bytes without ';' or control bytes; `name` is then the bytes
// zero-filled to the field's end, and left alone on a refusal.
SettingProblem CheckNameText(std::string_view utf8,
                             char name[wire::kNameField]);

}  // namespace tvn::device_list

#endif  // TVN_DEVICE_LIST_SETTING_CHECKS_H
