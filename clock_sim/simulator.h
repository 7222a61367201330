// simulator.h - turns one received request into the fleet's answers: finds
// the clock by MAC, checks the password, applies the change, builds the
// answer datagrams and applies the clock's faults to them, counting and
// logging as it goes.
//
// Socket-free and single-threaded: the event loop calls it for each
// received datagram and sends what it put into the outbox.  All chance
// decisions come from one generator seeded at construction, so a run with
// the same seed and the same requests makes the same decisions.
#ifndef TVN_CLOCK_SIM_SIMULATOR_H
#define TVN_CLOCK_SIM_SIMULATOR_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "clock_sim/fleet.h"
#include "clock_sim/outbox.h"
#include "protocol/wire.h"

namespace tvn::clock_sim {

// The PC's time when a datagram arrived.
struct Moment {
  uint32_t device_now = 0;  // local time as seconds since 2000-01-01
  uint32_t millis = 0;      // 0..999, for the log's time stamps
  uint32_t micros = 0;      // 0..999,999 into the second, for clock offsets
};

// Fleet-wide counts of what arrived.
struct TrafficCounters {
  uint64_t datagrams = 0;
  uint64_t malformed = 0;    // too short, or of an unknown type
  uint64_t unknown_mac = 0;  // well-formed, but no clock holds the MAC
};

// The kinds of malformed datagram a hostile clock mixes in.
enum class MalformedKind {
  kEmpty,            // no bytes at all
  kShort,            // the answer cut before its last field
  kOversize,         // the answer padded past 511 bytes
  kNameWithoutZero,  // ETH_ANS_INFO whose name fills all 32 bytes
  kUnknownType,      // the answer with a type no one uses
};
inline constexpr int kMalformedKinds = 5;

class Simulator {
 public:
  Simulator(Fleet& fleet, uint64_t seed);

  // Where one line per received datagram goes; null (the default) logs
  // nothing.  Lines end with '\n' and are appended.
  void SetRequestLog(std::string* log) { log_ = log; }

  // Handles one datagram from `from`: appends every answer to `out`.
  void Handle(const uint8_t* data, std::size_t size, const Endpoint& from,
              const Moment& now, Outbox& out);

  const TrafficCounters& traffic() const { return traffic_; }
  const Fleet& fleet() const { return fleet_; }

 private:
  enum class Outcome { kAnswered, kBadPassword, kSilent, kLost };

  Outcome Serve(Clock& clock, const wire::Request& request,
                const Endpoint& from, const Moment& now, Outbox& out);
  // Builds the answer to an accepted request into `answer`; its length.
  std::size_t BuildAnswer(const Clock& clock, uint8_t type,
                          const Moment& now, uint8_t* answer) const;
  // Sends one answer under the clock's faults.
  void Emit(Clock& clock, const uint8_t* answer, std::size_t size,
            const Endpoint& from, Outbox& out);
  std::size_t BuildMalformed(const Clock& clock, const uint8_t* answer,
                             std::size_t size, uint8_t* out);
  bool Chance(double probability);
  uint32_t Uniform(uint32_t low, uint32_t high);  // inclusive

  void LogLine(const std::string& line);

  Fleet& fleet_;
  std::mt19937_64 random_;
  TrafficCounters traffic_;
  std::string* log_ = nullptr;
};

// The request type's name as logged ("SET_DATETIME"), or its number.
std::string RequestTypeName(uint8_t type);

// One line per clock with its settings and counters, framed by a "summary"
// line and a "summary end" line, before which a "summary offsets" line gives
// the count and the minimum, median and maximum offset (milliseconds) that
// the clocks set so far were left with.  `device_now` gives each clock's
// time.
std::string FormatSummary(const Fleet& fleet, const TrafficCounters& traffic,
                          uint32_t device_now);

}  // namespace tvn::clock_sim

#endif  // TVN_CLOCK_SIM_SIMULATOR_H
