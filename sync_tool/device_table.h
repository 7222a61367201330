// device_table.h - the console tool's table of clocks to set, one
// device_entry per MAC address, in the order the MACs were first seen.
//
// Rows are added only by device_table_put on the main thread, before the
// protocol engine starts.  From then on the answer handlers (receiver thread)
// change status, name and ip of existing rows while the main thread reads
// them: status is an atomic word, name and ip are guarded by the table's
// lock, mac and password never change once the engine runs.  Readers take a
// row's status once per output step through device_table_row.
#ifndef TVN_SYNC_TOOL_DEVICE_TABLE_H
#define TVN_SYNC_TOOL_DEVICE_TABLE_H

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "protocol/wire.h"

namespace tvn::sync {

inline constexpr int32_t kStatusNoAnswer = 0;
inline constexpr int32_t kStatusIgnore = 1;
inline constexpr int32_t kStatusOk = 2;
inline constexpr int32_t kStatusBadPassword = 3;

// A clock whose answers contradicted each other: reported as undefined
// (UNDEF), whatever it answers later.
inline constexpr int32_t kStatusContradicted = -2;

// What an answer said about its clock, for noticing forged answers.
enum class answer_kind { info, confirmed, refused };

// What device_table_note_answer found.
struct answer_check {
  int32_t index = -1;  // the row, or -1 when no row has the MAC
  // True only for the answer that first made the clock's answers
  // contradict each other.
  bool newly_contradicted = false;
  bool confirmed_and_refused = false;
  // When newly contradicted: the source addresses seen (at most two).
  std::vector<std::array<uint8_t, 4>> sources;
};

// A copy of one row, taken at one moment; `status` is read exactly once.
struct device_row {
  uint8_t mac[6] = {};
  uint16_t password = 0;
  char name[wire::kNameField] = {};
  uint8_t ip[4] = {};
  int32_t status = kStatusNoAnswer;
};

// The clocks in first-seen order.  Its storage is private: the table
// functions below are its whole interface, so the rules above (who may add,
// which fields are guarded by what) hold in one file.
class device_table {
 public:
  device_table() = default;
  device_table(const device_table&) = delete;
  device_table& operator=(const device_table&) = delete;

  friend int32_t device_table_count(const device_table& table);
  friend int32_t device_table_put(device_table& table, const uint8_t mac[6],
                                  const char* name, const uint8_t ip[4],
                                  uint16_t password, int32_t status);
  friend int32_t device_table_set_status(device_table& table,
                                         const uint8_t mac[6], int32_t status);
  friend int32_t device_table_set_name_ip(device_table& table,
                                          const uint8_t mac[6],
                                          const char* name,
                                          const uint8_t ip[4]);
  friend device_row device_table_row(const device_table& table, int32_t index);
  friend int32_t device_table_status(const device_table& table, int32_t index);
  friend int32_t device_table_find(const device_table& table,
                                   const uint8_t mac[6]);
  friend answer_check device_table_note_answer(device_table& table,
                                               const uint8_t mac[6],
                                               const uint8_t source[4],
                                               answer_kind kind);

 private:
  // One clock.  mac and password are written only by device_table_put.
  struct device_entry {
    uint8_t mac[6] = {};
    uint16_t password = 0;
    char name[wire::kNameField] = {};  // guarded by names_lock_
    uint8_t ip[4] = {};          // guarded by names_lock_
    std::atomic<int32_t> status{kStatusNoAnswer};
    // What the run's answers said so far; guarded by answers_lock_.
    std::vector<std::array<uint8_t, 4>> sources;
    bool confirmed = false;
    bool refused = false;
    bool contradicted = false;
  };

  int32_t FindRow(const uint8_t mac[6]) const;

  // Never moved once added: a deque keeps entries in place as it grows.
  std::deque<device_entry> entries_;
  // The 48-bit MAC as a number to its row's index; keeps lookups constant
  // time for fleets of thousands of clocks.
  std::unordered_map<uint64_t, int32_t> index_of_mac_;
  mutable std::mutex names_lock_;
  std::mutex answers_lock_;
};

// Number of rows.  Constant once the engine runs.
int32_t device_table_count(const device_table& table);

// Adds a row for a new MAC (returns count - 1 afterwards) or replaces name,
// ip, password and status of the row that has it (returns its index).  Names
// longer than 31 bytes are cut to 31.  Main thread, before the engine starts.
int32_t device_table_put(device_table& table, const uint8_t mac[6],
                         const char* name, const uint8_t ip[4],
                         uint16_t password, int32_t status);

// Sets the status of the row with that MAC; its index, or -1 when no row has
// it.  A contradicted row keeps kStatusContradicted.  Any thread.
int32_t device_table_set_status(device_table& table, const uint8_t mac[6],
                                int32_t status);

// Replaces name (cut to 31 bytes) and ip of the row with that MAC; password
// and status stay.  Its index, or -1.  Any thread.
int32_t device_table_set_name_ip(device_table& table, const uint8_t mac[6],
                                 const char* name, const uint8_t ip[4]);

// A consistent copy of row `index` (0 <= index < count).  Any thread.
device_row device_table_row(const device_table& table, int32_t index);

// A copy of every row, in table order: the run's results once the engine
// has stopped.  Any thread.
std::vector<device_row> device_table_snapshot(const device_table& table);

// The status of row `index`, read once.  Any thread.
int32_t device_table_status(const device_table& table, int32_t index);

// The index of the row with that MAC, or -1.  Any thread.
int32_t device_table_find(const device_table& table, const uint8_t mac[6]);

// Records that an answer of `kind` for the clock with that MAC came from the
// IPv4 address `source`, and for a confirmation or a refusal sets the row's
// status to kStatusOk or kStatusBadPassword, all in one step.  The wire has
// no authentication, so forged answers can only be noticed: once a clock's
// answers have come from more than one address, or it both confirmed and
// refused, its status becomes kStatusContradicted for the rest of the run.
// Any thread.
answer_check device_table_note_answer(device_table& table,
                                      const uint8_t mac[6],
                                      const uint8_t source[4],
                                      answer_kind kind);

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_DEVICE_TABLE_H
