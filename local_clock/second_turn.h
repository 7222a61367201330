// second_turn.h - the PC's local time read at once or right after the next
// turn of a second, for requests that carry whole seconds: a clock set to
// second T at the very start of T is behind only by the network's delay.
//
// Pure functions over a WallClock; whichever thread calls them (the
// console's main thread, the window's UI thread).
#ifndef TVN_LOCAL_CLOCK_SECOND_TURN_H
#define TVN_LOCAL_CLOCK_SECOND_TURN_H

#include <cstdint>
#include <ctime>

#include "local_clock/wall_clock.h"

namespace tvn::local_clock {

// One reading of the clock with its local calendar.
struct LocalTime {
  WallReading wall;
  std::tm calendar{};  // tm_year + 1900, tm_mon + 1, ... as localtime gives
};

// The local time now.
LocalTime ReadLocalTime(WallClock& clock);

// Sleeps until the clock's next turn of a second and returns the local time
// read right after it (within the sleep's precision, normally well under a
// millisecond).  A step of the clock during the wait (NTP, an operator)
// starts the wait again at the new time, a few times at most, so the result
// is always a fresh reading of the new time; the call never waits much over
// a second per step.
LocalTime WaitForTurnOfSecond(WallClock& clock);

}  // namespace tvn::local_clock

#endif  // TVN_LOCAL_CLOCK_SECOND_TURN_H
