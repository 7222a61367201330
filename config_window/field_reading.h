// field_reading.h - the window's edit fields read into what the requests
// carry: the password, the addresses and the name, each with the reason
// when its text does not read (shown beside the red field).
//
// Pure functions, called on the UI thread.
#ifndef TVN_CONFIG_WINDOW_FIELD_READING_H
#define TVN_CONFIG_WINDOW_FIELD_READING_H

#include <QString>
#include <cstdint>

#include "protocol/wire.h"

namespace tvn::window {

// How a field's text read: `problem` is empty when it read.
struct FieldReading {
  QString problem;
  bool ok() const { return problem.isEmpty(); }
};

// One to four hexadecimal digits after optional blanks; more are ignored.
FieldReading ReadPasswordText(const QString& text, uint16_t& password);
// An IPv4 address and nothing else (blanks around it aside): four numbers
// 0 to 255 joined by '.'; "192.168.10.23/24" is not one.
FieldReading ReadAddressText(const QString& text, uint8_t address[4]);
// A subnet mask: an address whose ones come first (255.255.255.0, not
// 255.0.255.0).
FieldReading ReadMaskText(const QString& text, uint8_t mask[4]);
// A clock name as the request and config.csv carry it: windows-1251 bytes,
// 1 to 31, without ';', CR or LF; `name` is then zero-filled behind it.
FieldReading ReadNameText(const QString& text, char name[wire::kNameField]);

// A gateway outside the clock's subnet (0.0.0.0, no gateway, is never
// outside): the warning to show, empty when it lies inside.  A site may
// mean it, so it is a warning, not a refusal.
QString GatewayWarning(const uint8_t ip[4], const uint8_t mask[4],
                       const uint8_t gateway[4]);

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_FIELD_READING_H
