// field_reading.cpp - reading the edit fields.
#include "config_window/field_reading.h"

#include <QRegularExpression>
#include <cstring>
#include <string>
#include <string_view>

#include "device_list/device_list.h"
#include "text/cp1251.h"
#include "text/forms.h"

namespace tvn::window {
namespace {

uint32_t HostOrder(const uint8_t address[4]) {
  return (uint32_t{address[0]} << 24) | (uint32_t{address[1]} << 16) |
         (uint32_t{address[2]} << 8) | uint32_t{address[3]};
}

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
  static const QRegularExpression shape(
      QStringLiteral("^\\s*\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\s*$"));
  uint8_t read[4];
  if (!shape.match(text).hasMatch() ||
      !device_list::StrToIp(text.toStdString(), read)) {
    return {QStringLiteral("не адрес IPv4: четыре числа от 0 до 255 через "
                           "точку, без префикса /N")};
  }
  std::memcpy(address, read, sizeof read);
  return {};
}

FieldReading ReadMaskText(const QString& text, uint8_t mask[4]) {
  uint8_t read[4];
  FieldReading reading = ReadAddressText(text, read);
  if (!reading.ok()) return reading;
  // Contiguous: the zeros after the ones, plus one, is a power of two.
  const uint32_t zeros = ~HostOrder(read);
  if ((zeros & (zeros + 1)) != 0) {
    return {QStringLiteral("не маска подсети: единицы должны идти подряд "
                           "(например, 255.255.255.0)")};
  }
  std::memcpy(mask, read, sizeof read);
  return {};
}

FieldReading ReadNameText(const QString& text, char name[wire::kNameField]) {
  // Names travel as windows-1251 bytes in a 32-byte field with its zero,
  // and config.csv ends a name at ';' and a row at CR or LF.
  std::string bytes;
  if (!text::Utf8ToCp1251(text.toStdString(), bytes)) {
    return {QStringLiteral("в имени есть знак, которого нет в кодировке "
                           "windows-1251")};
  }
  // A clock without a name drops out of older readers of config.csv, and
  // cannot be found in the tree by typing.
  if (bytes.empty()) return {QStringLiteral("имя не может быть пустым")};
  if (bytes.size() > wire::kMaxNameLength) {
    return {QStringLiteral("имя длиннее %1 байт в кодировке windows-1251")
                .arg(wire::kMaxNameLength)};
  }
  if (bytes.find_first_of(std::string_view("\0;\r\n", 4)) != std::string::npos) {
    return {QStringLiteral("в имени не может быть ';' и перевода строки")};
  }
  std::memset(name, 0, wire::kNameField);
  std::memcpy(name, bytes.data(), bytes.size());
  return {};
}

QString GatewayWarning(const uint8_t ip[4], const uint8_t mask[4],
                       const uint8_t gateway[4]) {
  const uint32_t m = HostOrder(mask);
  const uint32_t g = HostOrder(gateway);
  if (g == 0 || (g & m) == (HostOrder(ip) & m)) return {};
  const uint32_t net = HostOrder(ip) & m;
  const uint8_t subnet[4] = {static_cast<uint8_t>(net >> 24),
                             static_cast<uint8_t>(net >> 16),
                             static_cast<uint8_t>(net >> 8),
                             static_cast<uint8_t>(net)};
  return QStringLiteral("шлюз вне подсети часов %1/%2 - отправлен как есть")
      .arg(QString::fromStdString(text::IpToStr(subnet)))
      .arg(PrefixLength(m));
}

}  // namespace tvn::window
