// sync_bench - a whole tvrn_control run against 10, 1,000 and 10,000
// simulated clocks: wall time from start to exit, how many clocks the
// result log shows as OK, and the offsets from the PC's time the clocks
// were left with, as clock_sim measured them (minimum, median, maximum).
// Every clock confirms, so every row should be OK; the wall time is that of
// the waits for five turns of a second and the 2 s for late answers (6 to
// 7 s) plus output.
//
// Starts clock_sim and tvrn_control as child processes, so run it inside
// the private namespace: scripts/netns_run.sh build/default/bin/sync_bench
// Optional arguments: the fleet sizes to run (default 10 1000 10000).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/clock_sim_process.h"

namespace {

using Steady = std::chrono::steady_clock;

using tvn::testing::ChildOptions;
using tvn::testing::ChildProcess;
using tvn::testing::ReadFile;

int CountOf(const std::string& text, const std::string& word) {
  return static_cast<int>(tvn::testing::CountOf(text, word));
}

// Standard input from /dev/null, standard output into `out_path`.
ChildOptions OutputTo(const std::string& out_path) {
  ChildOptions options;
  options.stdout_path = out_path;
  return options;
}

void BenchRun(int clocks) {
  const tvn::testing::TemporaryDirectory directory("sync_bench");
  if (directory.path().empty()) return;
  const std::string& dir = directory.path();
  const std::string ready = dir + "/ready";
  const std::string list = dir + "/config.csv";
  const std::string log = dir + "/result.log";
  ChildProcess sim({CLOCK_SIM_PATH, "--count", std::to_string(clocks),
                    "--password", "1A2B", "--write-device-list", list,
                    "--quiet", "--log", dir + "/sim.log", "--ready-file",
                    ready},
                   OutputTo(dir + "/sim.out"));
  if (!sim.started() ||
      !tvn::testing::WaitForFile(ready, sim, std::chrono::seconds(30))) {
    std::printf("%6d clocks: clock_sim did not start\n", clocks);
    return;
  }

  const auto start = Steady::now();
  ChildProcess run({TVRN_CONTROL_PATH, "config=" + list, "log=" + log},
                   OutputTo(dir + "/out.txt"));
  const int exit_code =
      run.started() ? run.Wait().value_or(-1) : -1;
  const double seconds =
      std::chrono::duration<double>(Steady::now() - start).count();
  sim.Stop();  // clock_sim writes its summary as it ends

  const tvn::testing::ClockOffsets offsets =
      tvn::testing::ReadClockOffsets(ReadFile(dir + "/sim.log"));
  const std::string rows = ReadFile(log);
  const std::size_t output = ReadFile(dir + "/out.txt").size();
  std::printf(
      "%6d clocks: wall %5.2f s, exit %d, OK %6d of %6d, NO_ANSWER %d, "
      "other %d, console output %zu bytes\n"
      "        offsets of %d clocks set: min %.1f ms, median %.1f ms, "
      "max %.1f ms\n",
      clocks, seconds, exit_code, CountOf(rows, ";OK;"), clocks,
      CountOf(rows, ";NO_ANSWER;"),
      CountOf(rows, ";BAD_PASSWORD;") + CountOf(rows, ";UNDEF;") +
          CountOf(rows, ";IGNORE;"),
      output, offsets.count, offsets.min_ms, offsets.median_ms,
      offsets.max_ms);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10, 1000, 10000};
  for (const int clocks : sizes) BenchRun(clocks);
  return 0;
}
