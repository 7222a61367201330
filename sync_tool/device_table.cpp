// device_table.cpp - rows of the console tool's clock table and their
// lookup by MAC.
#include "sync_tool/device_table.h"

#include <algorithm>
#include <cstring>

namespace tvn::sync {
namespace {

using wire::MacKey;

// Copies at most 31 bytes and a zero byte; the rest of the field is zero.
void CopyName(char (&field)[wire::kNameField], const char* name) {
  // Clearing the whole field first supplies the terminating zero and wipes the tail of a longer
  // earlier name; a null name therefore leaves an empty one.
  std::memset(field, 0, sizeof field);
  if (name == nullptr) return;
  for (std::size_t i = 0; i < wire::kMaxNameLength && name[i] != 0; ++i)
    field[i] = name[i];
}

}  // namespace

int32_t device_table::FindRow(const uint8_t mac[6]) const {
  // Read without a lock: the map changes only in device_table_put, which must not run alongside
  // lookups.
  const auto found = index_of_mac_.find(MacKey(mac));
  return found == index_of_mac_.end() ? -1 : found->second;
}

int32_t device_table_count(const device_table& table) {
  return static_cast<int32_t>(table.entries_.size());
}

int32_t device_table_put(device_table& table, const uint8_t mac[6],
                         const char* name, const uint8_t ip[4],
                         uint16_t password, int32_t status) {
  int32_t index = table.FindRow(mac);
  if (index < 0) {
    // The count before the append is the new row's position, so the first clock gets index 0. The
    // map stores that same number, which stays valid because rows are never removed or reordered.
    index = device_table_count(table);
    // Built in place, since an entry holds an atomic and cannot be copied or moved in.
    auto& added = table.entries_.emplace_back();
    std::memcpy(added.mac, mac, sizeof added.mac);
    table.index_of_mac_.emplace(MacKey(mac), index);
  }
  auto& entry = table.entries_[static_cast<std::size_t>(index)];
  {
    // Name and ip change under one lock, so device_table_row never copies a new name with an old
    // ip.
    std::lock_guard<std::mutex> guard(table.names_lock_);
    CopyName(entry.name, name);
    std::memcpy(entry.ip, ip, sizeof entry.ip);
  }
  entry.password = password;
  entry.status.store(status);
  return index;
}

int32_t device_table_set_status(device_table& table, const uint8_t mac[6],
                                int32_t status) {
  const int32_t index = table.FindRow(mac);
  if (index < 0) return -1;
  auto& entry = table.entries_[static_cast<std::size_t>(index)];
  // The test and the store share this lock with device_table_note_answer. Otherwise a
  // contradiction noted between them would be overwritten by the plain status.
  std::lock_guard<std::mutex> guard(table.answers_lock_);
  if (!entry.contradicted) entry.status.store(status);
  return index;
}

answer_check device_table_note_answer(device_table& table,
                                      const uint8_t mac[6],
                                      const uint8_t source[4],
                                      answer_kind kind) {
  answer_check check;
  check.index = table.FindRow(mac);
  // An unlisted clock leaves no trace in the table; the caller sees index -1 and both flags false.
  if (check.index < 0) return check;
  auto& entry = table.entries_[static_cast<std::size_t>(check.index)];
  std::lock_guard<std::mutex> guard(table.answers_lock_);
  std::array<uint8_t, 4> address;
  std::memcpy(address.data(), source, address.size());
  // Two addresses are enough to tell; more are not kept.
  if (entry.sources.size() < 2 &&
      std::find(entry.sources.begin(), entry.sources.end(), address) ==
          entry.sources.end())
    entry.sources.push_back(address);
  // Both flags only ever turn on, so a confirmation followed by a refusal counts the same as the
  // reverse order.
  entry.confirmed = entry.confirmed || kind == answer_kind::confirmed;
  entry.refused = entry.refused || kind == answer_kind::refused;
  check.confirmed_and_refused = entry.confirmed && entry.refused;
  // Entered at most once per row, because the flag set here is never cleared. A second distinct
  // source address is enough even when the answers agree, and info answers count towards it too.
  if (!entry.contradicted &&
      (entry.sources.size() > 1 || check.confirmed_and_refused)) {
    entry.contradicted = true;
    entry.status.store(kStatusContradicted);
    check.newly_contradicted = true;
    // Copied while the lock is held, so the caller can use the addresses without locking the
    // table.
    check.sources = entry.sources;
  }
  // Tests the flag again because the block above may just have set it: the answer that exposes a
  // contradiction must not replace kStatusContradicted with its own result. Info answers never
  // touch the status.
  if (!entry.contradicted && kind != answer_kind::info)
    entry.status.store(kind == answer_kind::confirmed ? kStatusOk
                                                       : kStatusBadPassword);
  return check;
}

int32_t device_table_set_name_ip(device_table& table, const uint8_t mac[6],
                                 const char* name, const uint8_t ip[4]) {
  const int32_t index = table.FindRow(mac);
  if (index < 0) return -1;
  auto& entry = table.entries_[static_cast<std::size_t>(index)];
  std::lock_guard<std::mutex> guard(table.names_lock_);
  CopyName(entry.name, name);
  std::memcpy(entry.ip, ip, sizeof entry.ip);
  return index;
}

device_row device_table_row(const device_table& table, int32_t index) {
  const auto& entry = table.entries_[static_cast<std::size_t>(index)];
  device_row row;
  std::memcpy(row.mac, entry.mac, sizeof row.mac);
  row.password = entry.password;
  {
    // Held only while the two guarded fields are copied; mac and password are fixed once the
    // engine runs, and status is atomic.
    std::lock_guard<std::mutex> guard(table.names_lock_);
    std::memcpy(row.name, entry.name, sizeof row.name);
    std::memcpy(row.ip, entry.ip, sizeof row.ip);
  }
  row.status = entry.status.load();
  return row;
}

std::vector<device_row> device_table_snapshot(const device_table& table) {
  std::vector<device_row> rows;
  const int32_t count = device_table_count(table);
  rows.reserve(static_cast<std::size_t>(count));
  // Each row is locked separately, so while the engine still runs, later rows may reflect answers
  // that arrived after earlier rows were copied.
  for (int32_t index = 0; index < count; ++index)
    rows.push_back(device_table_row(table, index));
  return rows;
}

int32_t device_table_find(const device_table& table, const uint8_t mac[6]) {
  return table.FindRow(mac);
}

// Takes no lock, as the status is atomic; `index` is not checked and must be within the table.
int32_t device_table_status(const device_table& table, int32_t index) {
  return table.entries_[static_cast<std::size_t>(index)].status.load();
}

}  // namespace tvn::sync
