// field_reading.cpp - reading the edit fields.
#include "config_window/field_reading.h"

#include "device_list/device_list.h"
#include "device_list/setting_checks.h"
#include "text/forms.h"

namespace tvn::window {
namespace {

uint32_t HostOrder(const uint8_t address[4]) {
  // Each byte is widened before its shift: a uint8_t would promote to signed int, which 192 << 24
  // overflows.
  return (uint32_t{address[0]} << 24) | (uint32_t{address[1]} << 16) |
         (uint32_t{address[2]} << 8) | uint32_t{address[3]};
}

// Counts ones from the top down to the first zero: 0xFFFFFF00 gives 24, 0 gives 0. Testing ones <
// 32 first ends an all-ones mask before an undefined shift by 32.
int PrefixLength(uint32_t mask) {
  int ones = 0;
  while (ones < 32 && (mask & (0x80000000u >> ones)) != 0) ++ones;
  return ones;
}

}  // namespace

FieldReading ReadPasswordText(const QString& text, uint16_t& password) {
  if (device_list::StrToPassword(text.toStdString(), password)) return {};
  return {QStringLiteral("пароль - от одной до четырёх шестнадцатеричных цифр")};
}

FieldReading ReadAddressText(const QString& text, uint8_t address[4]) {
  if (device_list::CheckAddressText(text.toStdString(), address) ==
      device_list::SettingProblem::kNone)
    return {};
  return {QStringLiteral("не адрес IPv4: четыре числа от 0 до 255 через "
                         "точку, без префикса /N")};
}

FieldReading ReadMaskText(const QString& text, uint8_t mask[4]) {
  switch (device_list::CheckMaskText(text.toStdString(), mask)) {
    case device_list::SettingProblem::kNone:
      return {};
    case device_list::SettingProblem::kMaskNotContiguous:
      return {QStringLiteral("не маска подсети: единицы должны идти подряд "
                             "(например, 255.255.255.0)")};
    default:
      // Reads the text again for the address message. A new mask-only problem needs its own case
      // above, or a well-formed address would come back here as read.
      return ReadAddressText(text, mask);
  }
}

FieldReading ReadNameText(const QString& text, char name[wire::kNameField]) {
  switch (device_list::CheckNameText(text.toStdString(), name)) {
    case device_list::SettingProblem::kNone:
      return {};
    case device_list::SettingProblem::kNameNotCp1251:
      return {QStringLiteral("в имени есть знак, которого нет в кодировке "
                             "windows-1251")};
    case device_list::SettingProblem::kNameEmpty:
      return {QStringLiteral("имя не может быть пустым")};
    case device_list::SettingProblem::kNameTooLong:
      return {QStringLiteral("имя длиннее %1 байт в кодировке windows-1251")
                  .arg(wire::kMaxNameLength)};
    // Any other problem is reported as a forbidden character.
    default:
      return {QStringLiteral("в имени не может быть ';' и управляющих "
                             "символов (перевода строки, табуляции)")};
  }
}

QString GatewayWarning(const uint8_t ip[4], const uint8_t mask[4],
                       const uint8_t gateway[4]) {
  const uint32_t m = HostOrder(mask);
  const uint32_t g = HostOrder(gateway);
  if (g == 0 || (g & m) == (HostOrder(ip) & m)) return {};
  const uint32_t net = HostOrder(ip) & m;
  // Undoes HostOrder, first byte first, for IpToStr.
  const uint8_t subnet[4] = {static_cast<uint8_t>(net >> 24),
                             static_cast<uint8_t>(net >> 16),
                             static_cast<uint8_t>(net >> 8),
                             static_cast<uint8_t>(net)};
  return QStringLiteral("шлюз вне подсети часов %1/%2 - отправлен как есть")
      .arg(QString::fromStdString(text::IpToStr(subnet)))
      .arg(PrefixLength(m));
}

}  // namespace tvn::window
