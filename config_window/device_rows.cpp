// device_rows.cpp - rows to records and back.
#include "config_window/device_rows.h"

#include <algorithm>
#include <cstring>

#include "config_window/device_table_model.h"
#include "text/forms.h"

namespace tvn::window {

// Mask, gateway and version stay at their zero defaults until the clock itself reports them.
DeviceRecord RecordFromRow(const device_list::DeviceListRow& row) {
  DeviceRecord record;
  std::memcpy(record.mac.bytes, row.mac, sizeof row.mac);
  std::memcpy(record.name, row.name, sizeof record.name);
  // Ends the name even when the row's field is full.
  record.name[sizeof record.name - 1] = '\0';
  std::memcpy(record.ip, row.ip, sizeof row.ip);
  record.sync = row.sync;
  return record;
}

QString RowLogLine(const device_list::DeviceListRow& row) {
  return QStringLiteral("(%1) mac=%2, ip=%3, name=%4")
      .arg(row.sync != 0 ? QLatin1Char('*') : QLatin1Char(' '))
      .arg(QString::fromStdString(text::MacToStr(row.mac)),
           QString::fromStdString(text::IpToStr(row.ip)), NameText(row.name));
}

std::vector<device_list::DeviceListRow> RowsToSave(const DeviceTableModel& table,
                                                   uint16_t save_password) {
  std::vector<device_list::DeviceListRow> rows;
  rows.reserve(static_cast<std::size_t>(table.Count()));
  for (int i = 0; i < table.Count(); ++i) {
    const DeviceRecord& record = table.Record(i);
    device_list::DeviceListRow row;
    std::memcpy(row.mac, record.mac.bytes, sizeof row.mac);
    row.sync = record.sync;
    std::memcpy(row.ip, record.ip, sizeof row.ip);
    // With a listed password of 7 and a `save_password` of 5 the row gets 7. A listed 0 is kept
    // too, since value_or looks at whether a value is present, not at the value.
    row.password = table.ListedPassword(i).value_or(save_password);
    std::memcpy(row.name, record.name, sizeof row.name);
    row.name[sizeof row.name - 1] = '\0';
    // A name from a clock may hold what the file cannot: a ';' would end
    // it early, CR or LF the row.  Shown as '?', as the console's log does.
    for (char& byte : row.name) {
      if (byte == ';' || byte == '\r' || byte == '\n') byte = '?';
    }
    rows.push_back(row);
  }
  return rows;
}

// Order counts: the same rows in another sequence are different. Passing both ends makes lists of
// unequal length compare as different instead of reading past the shorter one.
bool SameRows(const std::vector<device_list::DeviceListRow>& a,
              const std::vector<device_list::DeviceListRow>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const device_list::DeviceListRow& x,
                       const device_list::DeviceListRow& y) {
                      // Compared field by field, since a memcmp of whole rows would also compare
                      // padding bytes, which hold no defined value.
                      return std::memcmp(x.mac, y.mac, sizeof x.mac) == 0 &&
                             x.sync == y.sync &&
                             std::memcmp(x.ip, y.ip, sizeof x.ip) == 0 &&
                             x.password == y.password &&
                             device_list::RowName(x) == device_list::RowName(y);
                    });
}

}  // namespace tvn::window
