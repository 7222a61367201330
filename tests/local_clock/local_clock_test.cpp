// Tests of the wait for the turn of a second, on a stand-in clock whose
// sleeps end early or late and whose real-time clock is stepped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "local_clock/second_turn.h"
#include "tests/support/stepped_clock.h"

namespace tvn::local_clock {
namespace {

// Checks WaitForTurnOfSecond against a scripted SteppedClock, and UtcOffsetMinutes against both
// fixed cases and the C library. The wait tests compare the returned reading and the number of
// sleeps, so a wrong result and a needless extra wait both show. The offset tests pair a local
// calendar with a UTC instant; the last one changes the process-wide TZ variable and has to put it
// back.
constexpr int64_t kSecond = 1000000000;
// In nanoseconds this is 1.7e18, which still fits int64_t, whose limit is about 9.2e18.
constexpr int64_t kStart = 1700000000;  // seconds since 1970

using testing::SteppedClock;

TEST(WaitForTurnOfSecond, ReturnsAFreshReadingRightAfterTheTurn) {
  const struct {
    const char* what;
    int64_t start;        // real time, ns
    int64_t sleep_error;  // the first sleep ends this much late (or early)
    // Shifts of the real-time clock in ns, taking effect as sleeps end. From .3 the first sleep
    // reaches the turn, a step of 700000000 then puts the clock at .7 of the new second, and a
    // second sleep leads to kStart + 2.
    std::vector<int64_t> steps;
    int64_t expected;     // the reading returned, ns
    // Tells a wake accepted at once from one that needed another wait: 3 ms late counts as the
    // turn, 0.4 ms early costs a second sleep.
    std::size_t sleeps;
  } cases[] = {
      {"mid-second", kStart * kSecond + 300000000, 0, {}, (kStart + 1) * kSecond,
       1},
      {"just before the turn", kStart * kSecond + 999999999, 0, {},
       (kStart + 1) * kSecond, 1},
      {"exactly at a turn waits for the next", kStart * kSecond, 0, {},
       (kStart + 1) * kSecond, 1},
      {"late wake", kStart * kSecond + 500000000, 3000000, {},
       (kStart + 1) * kSecond + 3000000, 1},
      {"early wake (slewed clock) waits out the rest",
       kStart * kSecond + 500000000, -400000, {}, (kStart + 1) * kSecond, 2},
      {"step forward into the same next second waits for the one after",
       kStart * kSecond + 300000000, 0, {700000000}, (kStart + 2) * kSecond,
       2},
      {"step back an hour", kStart * kSecond + 300000000, 0, {-3600 * kSecond},
       (kStart - 3600 + 2) * kSecond, 2},
      {"step back 1.3 s", kStart * kSecond + 300000000, 0, {-1300000000},
       kStart * kSecond, 2},
  };
  for (const auto& c : cases) {
    SteppedClock clock(c.start, c.sleep_error, c.steps);
    const LocalTime turned = WaitForTurnOfSecond(clock);
    EXPECT_EQ(c.expected,
              turned.wall.seconds * kSecond + turned.wall.nanoseconds)
        << c.what;
    EXPECT_EQ(c.sleeps, clock.sleeps()) << c.what;
    // The calendar must belong to the same reading as the wall time. After the step back of an
    // hour, a calendar taken before the step would differ in tm_hour.
    const time_t seconds = static_cast<time_t>(turned.wall.seconds);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    EXPECT_EQ(utc.tm_sec, turned.calendar.tm_sec) << c.what;
    EXPECT_EQ(utc.tm_hour, turned.calendar.tm_hour) << c.what;
  }
}

TEST(WaitForTurnOfSecond, GivesUpOnAClockThatKeepsSteppingAndReadsItAsItIs) {
  // Twenty steps outlast the six sleeps expected below, so the clock never settles while the
  // function is still trying.
  const std::vector<int64_t> steps(20, -2 * kSecond);
  SteppedClock clock(kStart * kSecond + 500000000, 0, steps);
  const LocalTime turned = WaitForTurnOfSecond(clock);
  EXPECT_EQ(6u, clock.sleeps());
  const WallReading now = clock.Now();
  EXPECT_EQ(now.seconds, turned.wall.seconds);
  EXPECT_EQ(now.nanoseconds, turned.wall.nanoseconds);
}

std::tm Calendar(int year, int month, int day, int hour, int minute) {
  // Fields not set below stay zero, tm_yday and tm_gmtoff included, so the fixed cases carry only
  // date, hour and minute. March 2024 becomes tm_year 124, tm_mon 2.
  std::tm calendar{};
  calendar.tm_year = year - 1900;
  calendar.tm_mon = month - 1;
  calendar.tm_mday = day;
  calendar.tm_hour = hour;
  calendar.tm_min = minute;
  return calendar;
}

TEST(UtcOffsetMinutes, ReadsTheOffsetAcrossDayYearAndLeapDayBoundaries) {
  struct Case {
    std::tm local;
    int64_t seconds;
    int expected;
  };
  // The local date may lie a day, month or year away from the UTC one: 20:30 on 31 December 1969
  // is 3 h 30 min before instant 0, hence -210.
  const Case cases[] = {
      {Calendar(1970, 1, 1, 3, 0), 0, 180},
      {Calendar(1969, 12, 31, 20, 30), 0, -210},
      {Calendar(2024, 3, 1, 0, 30), 1709249400, 60},     // 2024-02-29 23:30 UTC
      {Calendar(2027, 1, 1, 5, 0), 1798761600, 300},     // 2027-01-01 00:00 UTC
      {Calendar(2026, 12, 31, 19, 0), 1798761600, -300},
      {Calendar(2027, 1, 1, 0, 0), 1798761600, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, UtcOffsetMinutes(c.local, c.seconds))
        << "instant " << c.seconds;
}

// The offset the C library reports for its own local calendar, under time
// zones with and without daylight saving, west and east, whole and half
// hours.
TEST(UtcOffsetMinutes, AgreesWithTheSystemsLocalCalendar) {
  // POSIX zone strings count west as positive, so MSK-3 is +180 minutes and <+0530>-5:30 is +330.
  const char* const zones[] = {"UTC0", "MSK-3", "EST5EDT,M3.2.0,M11.1.0",
                               "<+0530>-5:30", "<-0330>3:30"};
  // 1719792000 is 1 July 2024 00:00 UTC, the one instant here with daylight saving in the EST5EDT
  // zone: -240 there instead of -300.
  const int64_t instants[] = {0, 1709249400, 1719792000, 1798761600};
  const char* const saved = std::getenv("TZ");
  // Copied before the first setenv, which may invalidate the text getenv points to. Afterwards the
  // pointer serves only to tell an unset TZ from an empty one.
  const std::string previous = saved != nullptr ? saved : "";
  for (const char* zone : zones) {
    setenv("TZ", zone, 1);
    // localtime_r is not required to look at TZ again by itself, so the new zone is applied
    // explicitly.
    tzset();
    for (const int64_t instant : instants) {
      const time_t at = static_cast<time_t>(instant);
      std::tm local{};
      localtime_r(&at, &local);
      EXPECT_EQ(local.tm_gmtoff / 60, UtcOffsetMinutes(local, instant))
          << zone << " at " << instant;
    }
  }
  if (saved != nullptr) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Applies the restored zone, so that later tests in this process do not run under the last one
  // of the list.
  tzset();
}

}  // namespace
}  // namespace tvn::local_clock
