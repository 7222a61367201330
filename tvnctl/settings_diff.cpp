// settings_diff.cpp - the reported settings against the wanted ones.
#include "tvnctl/settings_diff.h"

#include <algorithm>
#include <cstring>

#include "text/cp1251.h"
#include "text/forms.h"

namespace tvn::ctl {
namespace {

// The length is bounded, so a name that fills its field with no zero byte is not read past the
// limit.
std::string NameBytes(const wire::NetSettings& net) {
  return std::string(net.name, strnlen(net.name, wire::kMaxNameLength));
}

}  // namespace

std::string Ip4Text(wire::Ip4 address) {
  uint8_t bytes[4];
  wire::Ip4ToBytes(address, bytes);
  return text::IpToStr(bytes);
}

std::string NameText(const char* cp1251) {
  return text::ControlBytesShown(text::Cp1251ToUtf8(
      std::string_view(cp1251, strnlen(cp1251, wire::kMaxNameLength))));
}

SettingsDiff DiffSettings(const WantedSettings& wanted,
                          const wire::NetSettings& current,
                          std::optional<uint32_t> brightness) {
  SettingsDiff diff;
  // Starting from the reported settings keeps the values nobody asked to change in the block that
  // is sent whole.
  diff.new_net = current;
  if (wanted.name && *wanted.name != NameBytes(current)) {
    diff.net = true;
    // The field is cleared first, or "Hall" written over "Entrance" would leave "ance" behind it.
    std::memset(diff.new_net.name, 0, sizeof diff.new_net.name);
    std::memcpy(diff.new_net.name, wanted.name->data(),
                std::min(wanted.name->size(), wire::kMaxNameLength));
    diff.changes.push_back(
        {"name", NameText(current.name), NameText(diff.new_net.name)});
  }
  // An absent or already matching address changes nothing, so the network block is marked for
  // sending only by a real difference.
  const auto address = [&](const char* setting,
                           const std::optional<wire::Ip4>& want,
                           wire::Ip4 now, wire::Ip4& into) {
    if (!want || *want == now) return;
    diff.net = true;
    into = *want;
    diff.changes.push_back({setting, Ip4Text(now), Ip4Text(*want)});
  };
  // The order of these calls is the order in which the changes are listed.
  address("ip", wanted.ip, current.ip, diff.new_net.ip);
  address("mask", wanted.mask, current.mask, diff.new_net.mask);
  address("gateway", wanted.gateway, current.gateway, diff.new_net.gateway);
  // A brightness the clock did not report compares unequal to any wanted one, so it is sent and
  // its old value shown as "?".
  if (wanted.brightness && brightness != wanted.brightness) {
    diff.brightness = true;
    diff.new_brightness = *wanted.brightness;
    diff.changes.push_back(
        {"brightness", brightness ? std::to_string(*brightness) : "?",
         std::to_string(*wanted.brightness)});
  }
  return diff;
}

}  // namespace tvn::ctl
