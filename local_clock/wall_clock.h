// wall_clock.h - the PC's clock as the programs read it: the real-time clock
// with nanoseconds, its local calendar, a monotonic sleep and whether the
// system says the clock is synchronised.
//
// A seam: the system's clock (SystemWallClock, one file per platform) in the
// programs, a stepped or shifted stand-in in tests.  Any thread may call the
// system clock.
#ifndef TVN_LOCAL_CLOCK_WALL_CLOCK_H
#define TVN_LOCAL_CLOCK_WALL_CLOCK_H

#include <chrono>
#include <cstdint>
#include <ctime>

namespace tvn::local_clock {

// A reading of the real-time clock: seconds since 1970 (UTC) and the
// nanoseconds into that second.
struct WallReading {
  int64_t seconds = 0;
  int32_t nanoseconds = 0;  // 0..999,999,999
};

enum class ClockSync {
  kSynchronised,
  kUnsynchronised,  // the system knows nothing keeps the clock right
  kUnknown,         // the system cannot tell (or will not say)
};

class WallClock {
 public:
  virtual ~WallClock() = default;
  // The real-time clock now (never a coarse, second-old reading).
  virtual WallReading Now() = 0;
  // A clock that steps do not move, in nanoseconds from any origin.
  virtual int64_t MonotonicNanoseconds() = 0;
  // Sleeps about `duration` on that clock.
  virtual void SleepFor(std::chrono::nanoseconds duration) = 0;
  // The local calendar (time zone and daylight saving) of `seconds`.
  virtual std::tm LocalCalendar(int64_t seconds) = 0;
  virtual ClockSync Synchronisation() = 0;
};

// The system's clock; lives as long as the program.
WallClock& SystemWallClock();

// Minutes east of UTC of `local`, the local calendar of the instant
// `seconds` (daylight saving included): the calendar read as if it were UTC,
// less the instant.  Pure, any thread.
int UtcOffsetMinutes(const std::tm& local, int64_t seconds);

}  // namespace tvn::local_clock

#endif  // TVN_LOCAL_CLOCK_WALL_CLOCK_H
