// stepped_clock.h - a stand-in for the PC's clock in tests: time moves only
// when the code under test sleeps, by exactly the sleep unless the test
// makes a sleep end late or steps the real-time clock.  Single thread.
#ifndef TVN_TESTS_SUPPORT_STEPPED_CLOCK_H
#define TVN_TESTS_SUPPORT_STEPPED_CLOCK_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

#include "local_clock/wall_clock.h"

namespace tvn::local_clock::testing {

// Real time and monotonic time in nanoseconds.  Each sleep moves both by
// its duration (the first one by `first_sleep_error` more); the step listed
// for a sleep then moves the real time alone.
class SteppedClock : public WallClock {
 public:
  static constexpr int64_t kNanosPerSecond = 1000000000;

  explicit SteppedClock(int64_t real, int64_t first_sleep_error = 0,
                        std::vector<int64_t> steps = {})
      : real_(real),
        first_sleep_error_(first_sleep_error),
        steps_(std::move(steps)) {}

  WallReading Now() override {
    return {real_ / kNanosPerSecond,
            static_cast<int32_t>(real_ % kNanosPerSecond)};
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

}  // namespace tvn::local_clock::testing

#endif  // TVN_TESTS_SUPPORT_STEPPED_CLOCK_H
