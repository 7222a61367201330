// options.h - clock_sim's command line, and the fleet it asks for.
//
// Pure apart from reading a fleet file; called once on the main thread
// before the event loop starts.
#ifndef TVN_CLOCK_SIM_OPTIONS_H
#define TVN_CLOCK_SIM_OPTIONS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "clock_sim/fleet.h"

namespace tvn::clock_sim {

struct Options {
  std::size_t count = 0;       // --count N
  std::string fleet_path;      // --fleet FILE
  uint32_t password = 0;       // --password HEX (generated clocks)
  bool password_given = false;
  bool random_passwords = false;
  bool seed_given = false;
  uint64_t seed = 0;
  std::string faults;          // --faults SPEC, every clock
  std::vector<std::pair<ethtablo_mac, std::string>> clock_faults;
  std::string log_path = "-";  // "-" is standard output
  bool quiet = false;          // no per-request lines
  bool allow_real_network = false;  // --allow-real-network
  int64_t duration_ms = 0;     // 0: until SIGINT/SIGTERM
  std::string ready_file;
  std::string dump_fleet_path;
  std::string device_list_path;
  bool help = false;
  bool version = false;        // --version
};

// Reads argv[1..argc-1].  Options take their value as the next argument or
// after '=' ("--count 50", "--count=50").  False with `error` on an unknown
// option, a missing or bad value, or neither/both of --count and --fleet
// (unless --help or --version).
bool ParseOptions(int argc, const char* const* argv, Options& options,
                  std::string& error);

std::string UsageText();

// Replaces `fleet` with the generated or read fleet, then puts --faults
// under each clock's own faults and --clock-faults over them.  False with
// `error` (a bad fleet file, a --clock-faults MAC that no clock holds).
bool BuildFleet(const Options& options, Fleet& fleet, std::string& error);

}  // namespace tvn::clock_sim

#endif  // TVN_CLOCK_SIM_OPTIONS_H
