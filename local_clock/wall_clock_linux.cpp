// wall_clock_linux.cpp - the system's clock on Linux: clock_gettime, a
// monotonic nanosleep, localtime_r and adjtimex.
#include <sys/timex.h>
#include <time.h>

#include <cerrno>

#include "local_clock/wall_clock.h"

namespace tvn::local_clock {
namespace {

// Reads the real-time clock for the time of day, but measures and sleeps on the monotonic clock,
// so a step of the time neither stretches nor cuts a sleep. The class holds no data, so the one
// object SystemWallClock hands out can serve several threads.
class LinuxWallClock final : public WallClock {
 public:
  WallReading Now() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<int64_t>(now.tv_sec),
            static_cast<int32_t>(now.tv_nsec)};
  }

  int64_t MonotonicNanoseconds() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  }

  void SleepFor(std::chrono::nanoseconds duration) override {
    if (duration.count() <= 0) return;
    timespec left{};
    left.tv_sec = static_cast<time_t>(duration.count() / 1000000000);
    left.tv_nsec = static_cast<long>(duration.count() % 1000000000);
    // A signal ends the sleep early and leaves the remaining time in `left`, so the loop sleeps
    // only the rest.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
  }

  std::tm LocalCalendar(int64_t seconds) override {
    const time_t at = static_cast<time_t>(seconds);
    std::tm local{};
    localtime_r(&at, &local);
    return local;
  }

  ClockSync Synchronisation() override {
    timex state{};  // modes 0: only reads
    const int result = adjtimex(&state);
    if (result < 0) return ClockSync::kUnknown;
    // Other non-negative results, such as a pending leap second, count as synchronised.
    if (result == TIME_ERROR || (state.status & STA_UNSYNC) != 0)
      return ClockSync::kUnsynchronised;
    return ClockSync::kSynchronised;
  }
};

}  // namespace

WallClock& SystemWallClock() {
  static LinuxWallClock clock;
  return clock;
}

}  // namespace tvn::local_clock
