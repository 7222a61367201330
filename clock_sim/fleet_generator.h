// fleet_generator.h - a fleet of N made-up clocks for --count.
//
// Pure function, any thread.  Everything but the per-clock passwords
// depends only on the clock's index, so that two runs with the same count
// show the same clocks: clock i (from 0) has the MAC 0A:54:56:00:00:00 + i + 1,
// a name of Cyrillic and Latin letters in windows-1251 bytes, an address in
// 10.0.0.0/8 with a /24 mask and the subnet's .1 as gateway, and a version
// with its date.
#ifndef TVN_CLOCK_SIM_FLEET_GENERATOR_H
#define TVN_CLOCK_SIM_FLEET_GENERATOR_H

#include <cstddef>
#include <cstdint>

#include "clock_sim/fleet.h"

namespace tvn::clock_sim {

inline constexpr std::size_t kMaxGeneratedClocks = 1000000;

struct GeneratorOptions {
  std::size_t count = 0;        // at most kMaxGeneratedClocks
  uint32_t common_password = 0;
  bool random_passwords = false;  // each clock its own, drawn from `seed`
  uint64_t seed = 0;
};

Fleet GenerateFleet(const GeneratorOptions& options);

}  // namespace tvn::clock_sim

#endif  // TVN_CLOCK_SIM_FLEET_GENERATOR_H
