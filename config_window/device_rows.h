// device_rows.h - the rows of config.csv and the window's records, both
// ways: a row read at start becomes a record (and a log line), and the
// table becomes the rows "Сохранить" writes.  The one place that decides
// which password a saved row gets.
//
// Pure functions, called on the UI thread.
#ifndef TVN_CONFIG_WINDOW_DEVICE_ROWS_H
#define TVN_CONFIG_WINDOW_DEVICE_ROWS_H

#include <QString>
#include <cstdint>
#include <vector>

#include "config_window/device_record.h"
#include "device_list/device_list.h"

namespace tvn::window {

class DeviceTableModel;

// The record of a listed clock: MAC, name, IP and flag from the row, every
// other field 0 (the row's password is the table's, not the record's).
DeviceRecord RecordFromRow(const device_list::DeviceListRow& row);

// "(*) mac=..., ip=..., name=...": the log line of a read row; '*' when the
// row's flag is not 0.
QString RowLogLine(const device_list::DeviceListRow& row);

// One row per record, in table order.  A listed clock keeps the password
// its row came with; a clock the list did not have gets `save_password`.
// A name's ';', CR and LF are written as '?', so a row never gains a
// column or a line.
std::vector<device_list::DeviceListRow> RowsToSave(const DeviceTableModel& table,
                                                   uint16_t save_password);

// True when both hold the same rows, byte for byte as they would be written.
bool SameRows(const std::vector<device_list::DeviceListRow>& a,
              const std::vector<device_list::DeviceListRow>& b);

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_DEVICE_ROWS_H
