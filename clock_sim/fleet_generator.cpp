// fleet_generator.cpp - made-up clocks for --count.
#include "clock_sim/fleet_generator.h"

#include <cstdio>
#include <cstring>
#include <random>

namespace tvn::clock_sim {
namespace {

// windows-1251 bytes: Часы, Холл, Вокзал, Корпус, Зал, Этаж.
constexpr const char* kCyrillicWords[] = {
    "\xD7\xE0\xF1\xFB",         "\xD5\xEE\xEB\xEB",
    "\xC2\xEE\xEA\xE7\xE0\xEB", "\xCA\xEE\xF0\xEF\xF3\xF1",
    "\xC7\xE0\xEB",             "\xDD\xF2\xE0\xE6"};
constexpr const char* kLatinWords[] = {"Hall", "Lobby", "Gate",
                                       "Block", "Room",  "Office", "Platform"};
// Hosts are i % 250 + 2, so they stop at .251 and never meet the gateway at .1 or the broadcast
// address .255.
constexpr std::size_t kHostsPerSubnet = 250;  // .2 .. .251

// Copies the octets in memory order, so the first one sits at the lowest address whatever the
// machine's byte order.
wire::Ip4 MakeIp(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  wire::Ip4 ip;
  std::memcpy(&ip, bytes, 4);
  return ip;
}

}  // namespace

// The password engine is seeded once and drawn from once per clock, in index order. The same seed
// therefore repeats the passwords, and a larger count only adds clocks after the same first ones.
Fleet GenerateFleet(const GeneratorOptions& options) {
  Fleet fleet;
  fleet.Reserve(options.count);
  std::mt19937_64 passwords(options.seed);
  for (std::size_t i = 0; i < options.count; ++i) {
    Clock clock;
    const uint32_t number = static_cast<uint32_t>(i + 1);
    // The number fills the last three bytes: i = 255 gives 256, hence 00:01:00. The limit of
    // 1000000 fits in 24 bits, so no MAC repeats and Add below does not refuse one.
    clock.mac = {{0x0A, 0x54, 0x56, static_cast<uint8_t>(number >> 16),
                  static_cast<uint8_t>(number >> 8),
                  static_cast<uint8_t>(number)}};
    char name[64];
    // The first word changes with every clock, the second after each run of six: i = 7 takes the
    // second word of both lists and the number 8.
    std::snprintf(name, sizeof name, "%s %s-%u",
                  kCyrillicWords[i % std::size(kCyrillicWords)],
                  kLatinWords[i / std::size(kCyrillicWords) %
                              std::size(kLatinWords)],
                  number);
    clock.SetName(name);
    const std::size_t subnet = i / kHostsPerSubnet;
    const auto b = static_cast<uint8_t>(subnet >> 8);
    const auto c = static_cast<uint8_t>(subnet);
    clock.net.ip =
        MakeIp(10, b, c, static_cast<uint8_t>(i % kHostsPerSubnet + 2));
    clock.net.mask = MakeIp(255, 255, 255, 0);
    clock.net.gateway = MakeIp(10, b, c, 1);
    // Runs from 0 to 22, giving versions 1.0 to 3.2. For i = 2 it is 14, so the version is 2.4 and
    // the date is day 4000 + 14 * 61 = 4854.
    const uint32_t release = static_cast<uint32_t>(i * 7 % 23);
    clock.version = static_cast<uint16_t>((1 + release / 10) << 8 |
                                          release % 10);
    clock.version_date = static_cast<uint16_t>(4000 + release * 61);
    clock.password = options.random_passwords
                         ? static_cast<uint32_t>(passwords() & 0xFFFF)
                         : options.common_password;
    clock.brightness = 5;
    fleet.Add(clock);
  }
  return fleet;
}

}  // namespace tvn::clock_sim
