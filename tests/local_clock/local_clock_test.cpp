// Tests of the wait for the turn of a second, on a stand-in clock whose
// sleeps end early or late and whose real-time clock is stepped.
#include <gtest/gtest.h>

#include <vector>

#include "local_clock/second_turn.h"

namespace tvn::local_clock {
namespace {

constexpr int64_t kSecond = 1000000000;
constexpr int64_t kStart = 1700000000;  // seconds since 1970

// Real time and monotonic time in nanoseconds.  Each sleep moves both by
// its duration (the first one by `first_sleep_error` more); the step listed
// for a sleep then moves the real time alone.
class SteppedClock : public WallClock {
 public:
  SteppedClock(int64_t real, int64_t first_sleep_error,
               std::vector<int64_t> steps)
      : real_(real),
        first_sleep_error_(first_sleep_error),
        steps_(std::move(steps)) {}

  WallReading Now() override {
    return {real_ / kSecond, static_cast<int32_t>(real_ % kSecond)};
  }
  int64_t MonotonicNanoseconds() override { return monotonic_; }
  void SleepFor(std::chrono::nanoseconds duration) override {
    const int64_t slept =
        duration.count() + (sleeps_ == 0 ? first_sleep_error_ : 0);
    real_ += slept;
    monotonic_ += slept;
    if (sleeps_ < steps_.size()) real_ += steps_[sleeps_];
    ++sleeps_;
  }
  std::tm LocalCalendar(int64_t seconds) override {
    const time_t at = static_cast<time_t>(seconds);
    std::tm utc{};
    gmtime_r(&at, &utc);
    return utc;
  }
  ClockSync Synchronisation() override { return ClockSync::kUnknown; }

  std::size_t sleeps() const { return sleeps_; }

 private:
  int64_t real_;
  int64_t monotonic_ = 0;
  int64_t first_sleep_error_;
  std::vector<int64_t> steps_;
  std::size_t sleeps_ = 0;
};

TEST(WaitForTurnOfSecond, ReturnsAFreshReadingRightAfterTheTurn) {
  const struct {
    const char* what;
    int64_t start;        // real time, ns
    int64_t sleep_error;  // the first sleep ends this much late (or early)
    std::vector<int64_t> steps;
    int64_t expected;     // the reading returned, ns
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
    const time_t seconds = static_cast<time_t>(turned.wall.seconds);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    EXPECT_EQ(utc.tm_sec, turned.calendar.tm_sec) << c.what;
    EXPECT_EQ(utc.tm_hour, turned.calendar.tm_hour) << c.what;
  }
}

TEST(WaitForTurnOfSecond, GivesUpOnAClockThatKeepsSteppingAndReadsItAsItIs) {
  const std::vector<int64_t> steps(20, -2 * kSecond);
  SteppedClock clock(kStart * kSecond + 500000000, 0, steps);
  const LocalTime turned = WaitForTurnOfSecond(clock);
  EXPECT_EQ(6u, clock.sleeps());
  const WallReading now = clock.Now();
  EXPECT_EQ(now.seconds, turned.wall.seconds);
  EXPECT_EQ(now.nanoseconds, turned.wall.nanoseconds);
}

}  // namespace
}  // namespace tvn::local_clock
