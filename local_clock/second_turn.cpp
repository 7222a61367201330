// second_turn.cpp - waiting for the turn of a second.
#include "local_clock/second_turn.h"

#include <cstdlib>

namespace tvn::local_clock {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kNanosPerSecond = 1000000000;
// Sleeps after which the wait gives up and takes the time as it is: a
// clock stepped this often is beyond any precision anyway.
constexpr int kMostSleeps = 6;
// More difference than this between how far the real-time clock and the
// monotonic clock moved during one sleep is a step, not a slew (which moves
// it at most 0.5 ms per second).
constexpr int64_t kStepNanos = 20000000;

int64_t Nanos(const WallReading& reading) {
  return reading.seconds * kNanosPerSecond + reading.nanoseconds;
}

}  // namespace

LocalTime ReadLocalTime(WallClock& clock) {
  LocalTime now;
  now.wall = clock.Now();
  now.calendar = clock.LocalCalendar(now.wall.seconds);
  return now;
}

LocalTime WaitForTurnOfSecond(WallClock& clock) {
  WallReading before = clock.Now();
  int64_t monotonic_before = clock.MonotonicNanoseconds();
  for (int sleeps = 0; sleeps < kMostSleeps; ++sleeps) {
    clock.SleepFor(std::chrono::nanoseconds(kNanosPerSecond -
                                            before.nanoseconds));
    const WallReading after = clock.Now();
    const int64_t monotonic_after = clock.MonotonicNanoseconds();
    const int64_t stepped = (Nanos(after) - Nanos(before)) -
                            (monotonic_after - monotonic_before);
    // Stepped (by NTP, by an operator): the turn waited for is not the one
    // that came, so wait for the next turn of the new time.  Still the same
    // second: the sleep ended a little early, so wait out the rest.
    if (std::llabs(stepped) <= kStepNanos && after.seconds != before.seconds) {
      LocalTime turned;
      turned.wall = after;
      turned.calendar = clock.LocalCalendar(after.seconds);
      return turned;
    }
    before = after;
    monotonic_before = monotonic_after;
  }
  return ReadLocalTime(clock);
}

}  // namespace tvn::local_clock
