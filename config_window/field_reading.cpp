// field_reading.cpp - reading the edit fields.
#include "config_window/field_reading.h"

#include <cstring>
#include <string>
#include <string_view>

#include "device_list/device_list.h"
#include "text/cp1251.h"

namespace tvn::window {

FieldReading ReadPasswordText(const QString& text, uint16_t& password) {
  if (device_list::StrToPassword(text.toStdString(), password)) return {};
  return {QStringLiteral("Пароль - от одной до четырёх шестнадцатеричных цифр")};
}

FieldReading ReadAddressText(const QString& text, uint8_t address[4]) {
  if (device_list::StrToIp(text.toStdString(), address)) return {};
  return {QStringLiteral("Не адрес IPv4: четыре числа от 0 до 255 через точку")};
}

FieldReading ReadNameText(const QString& text, char name[wire::kNameField]) {
  // Names travel as windows-1251 bytes in a 32-byte field with its zero,
  // and config.csv ends a name at ';' and a row at CR or LF.
  std::string bytes;
  if (!text::Utf8ToCp1251(text.toStdString(), bytes)) {
    return {QStringLiteral("В имени есть знак, которого нет в кодировке "
                           "windows-1251")};
  }
  // config.csv cannot hold a clock without a name for the older readers,
  // and a clock without one cannot be found in the tree by typing.
  if (bytes.empty()) return {QStringLiteral("Имя не может быть пустым")};
  if (bytes.size() > wire::kMaxNameLength) {
    return {QStringLiteral("Имя длиннее %1 знаков").arg(wire::kMaxNameLength)};
  }
  if (bytes.find_first_of(std::string_view("\0;\r\n", 4)) != std::string::npos) {
    return {QStringLiteral("В имени не может быть знака ';' и перевода строки")};
  }
  std::memset(name, 0, wire::kNameField);
  std::memcpy(name, bytes.data(), bytes.size());
  return {};
}

}  // namespace tvn::window
