// The console tool's run against clock_sim with the PC's clock replaced by
// a stand-in that is shifted or stepped during the run, so that jumps of the
// PC's time are shown without touching the machine's clock: clock_sim
// measures each clock's offset against the real time, which the stand-in
// differs from by exactly its shift.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "local_clock/wall_clock.h"
#include "sync_tool/sync_run.h"
#include "tests/support/clock_sim_process.h"
#include "tests/sync_tool/sync_tool_test_console.h"

namespace tvn::sync {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

// The system's clock shifted by `shift`, which changes by `step` when the
// sleep numbered `step_at_sleep` (from 0) ends.
class ShiftedClock final : public local_clock::WallClock {
 public:
  ShiftedClock(int64_t shift, int step_at_sleep, int64_t step,
               local_clock::ClockSync sync)
      : shift_(shift), step_at_sleep_(step_at_sleep), step_(step), sync_(sync) {}

  local_clock::WallReading Now() override {
    const local_clock::WallReading real = system_.Now();
    const int64_t shifted =
        real.seconds * kNanosPerSecond + real.nanoseconds + shift_.load();
    return {shifted / kNanosPerSecond,
            static_cast<int32_t>(shifted % kNanosPerSecond)};
  }
  int64_t MonotonicNanoseconds() override {
    return system_.MonotonicNanoseconds();
  }
  void SleepFor(std::chrono::nanoseconds duration) override {
    system_.SleepFor(duration);
    if (sleeps_++ == step_at_sleep_) shift_ += step_;
  }
  std::tm LocalCalendar(int64_t seconds) override {
    return system_.LocalCalendar(seconds);
  }
  local_clock::ClockSync Synchronisation() override { return sync_; }

 private:
  local_clock::WallClock& system_ = local_clock::SystemWallClock();
  std::atomic<int64_t> shift_;
  const int step_at_sleep_;
  const int64_t step_;
  const local_clock::ClockSync sync_;
  int sleeps_ = 0;
};

constexpr int kClocks = 40;
// Every clock is set right after a turn of a second, so it is behind only
// by the time a pass takes to reach it; the bound keeps to what a loaded
// test machine manages.
constexpr double kToleranceMs = 50;

class SyncToolClock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.StartAndWaitReady(
        {"--count", std::to_string(kClocks), "--quiet", "--write-device-list",
         sim_.PathOf("config.csv")}))
        << sim_.Stderr();
  }

  // A whole run with `clock`; the offsets clock_sim measured.
  testing::ClockOffsets Run(local_clock::WallClock& clock) {
    const std::string config = "config=" + sim_.PathOf("config.csv");
    const char* argv[] = {"tvrn_control", config.c_str()};
    EXPECT_EQ(kExitDone, RunSyncTool(2, argv, console_, clock));
    return testing::ReadClockOffsets(sim_.RequestSummary());
  }

  testing::ClockSimProcess sim_;
  test::RecordingConsole console_;
};

TEST_F(SyncToolClock, ClocksFollowThePcTimeThroughSteps) {
  const struct {
    const char* what;
    int64_t shift_ns;
    int step_at_sleep;  // the waits before passes 1..5 are sleeps 0..
    int64_t step_ns;
    double expected_ms;  // where every clock ends, against the real time
  } cases[] = {
      {"a PC clock 0.3 s ahead of the real time", 300000000, -1, 0, 300},
      {"stepped forward 0.6 s before the third pass", 0, 2, 600000000, 600},
      {"stepped back 1.3 s before the fourth pass", 0, 3, -1300000000, -1300},
  };
  for (const auto& c : cases) {
    ShiftedClock clock(c.shift_ns, c.step_at_sleep, c.step_ns,
                       local_clock::ClockSync::kSynchronised);
    const testing::ClockOffsets offsets = Run(clock);
    EXPECT_EQ(kClocks, offsets.count) << c.what;
    EXPECT_LE(offsets.max_ms, c.expected_ms + 1) << c.what;
    EXPECT_GE(offsets.min_ms, c.expected_ms - kToleranceMs) << c.what;
    EXPECT_EQ(std::string::npos, console_.Take().find("warning:")) << c.what;
  }
}

TEST_F(SyncToolClock, AnUnsynchronisedPcClockIsNamedOnceAndUsedAllTheSame) {
  ShiftedClock clock(0, -1, 0, local_clock::ClockSync::kUnsynchronised);
  const testing::ClockOffsets offsets = Run(clock);
  EXPECT_EQ(kClocks, offsets.count);
  EXPECT_GE(offsets.min_ms, -kToleranceMs);
  const std::string out = console_.Take();
  const std::size_t warning = out.find("warning: this PC's clock is not "
                                       "synchronised");
  ASSERT_NE(std::string::npos, warning) << out;
  EXPECT_EQ(std::string::npos, out.find("warning:", warning + 1));
  EXPECT_LT(warning, out.find("Init... "));
}

}  // namespace
}  // namespace tvn::sync
