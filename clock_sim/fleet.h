// fleet.h - the simulated clocks: each clock's settings, faults and
// counters, and the fleet that finds a clock by its MAC in constant time.
//
// Plain data owned by the program's one thread (the event loop); nothing
// here is shared between threads.
#ifndef TVN_CLOCK_SIM_FLEET_H
#define TVN_CLOCK_SIM_FLEET_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "clock_sim/faults.h"
#include "tvn.h"
#include "protocol/wire.h"

namespace tvn::clock_sim {

// What happened to one clock since the start.
struct ClockCounters {
  std::array<uint64_t, 16> requests_by_type{};  // index = request type 1..15
  uint64_t requests_lost = 0;    // dropped by the request-loss fault
  uint64_t bad_passwords = 0;    // refused with ETH_BAD_PASS
  uint64_t answers_sent = 0;     // good answers handed to the network
  uint64_t answers_lost = 0;     // dropped by the answer-loss fault
  uint64_t malformed_sent = 0;   // hostile extras
};

struct Clock {
  ethtablo_mac mac{};
  wire::NetSettings net;             // name, IP, mask and gateway
  uint16_t version = 0;              // high byte major, low byte minor
  uint16_t version_date = 0;         // days since 2000-01-01
  uint32_t password = 0;             // compared with the unmasked word
  uint32_t brightness = 0;           // the value of SET_NV / GET_NV
  uint32_t config_a = 0;
  uint16_t config_b = 0, config_c = 0;
  int64_t time_offset = 0;           // clock time minus PC time, seconds
  // The last accepted SET_DATETIME: the clock's second started when the
  // request arrived, so it runs this far from the PC's local time.
  bool time_set = false;
  int64_t set_offset_us = 0;
  std::string fault_spec;            // the clock's own faults as written,
                                     //   applied over the fleet's
  FaultSettings faults;              // what is in force
  ClockCounters counters;

  // Copies at most 31 bytes and zero-fills the rest of the field.
  void SetName(std::string_view text);
};

class Fleet {
 public:
  // False (and the fleet unchanged) when the MAC is already held or is
  // FF:FF:FF:FF:FF:FF, which addresses every clock.
  bool Add(const Clock& clock);
  Clock* Find(const ethtablo_mac& mac);
  const Clock* Find(const ethtablo_mac& mac) const;
  void Reserve(std::size_t count);

  std::vector<Clock>& clocks() { return clocks_; }
  const std::vector<Clock>& clocks() const { return clocks_; }
  std::size_t size() const { return clocks_.size(); }

 private:
  std::vector<Clock> clocks_;
  std::unordered_map<uint64_t, std::size_t> index_;
};

}  // namespace tvn::clock_sim

#endif  // TVN_CLOCK_SIM_FLEET_H
