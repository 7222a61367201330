// tvnctl_bench - tvnctl's wall time on simulated fleets, next to a whole
// tvrn_control run over the same fleet: `tvnctl apply` of a plan that
// changes every one of 1,000 clocks (name, IP, mask, gateway and
// brightness, so each clock gets two changing requests after two
// reading ones), the same plan again (nothing to send), and `tvnctl
// search` of 10,000 clocks.  Three runs of each, alternating two plans so
// that every apply has 1,000 changes to make.
//
// Starts clock_sim, tvnctl and tvrn_control as child processes, so run it
// inside the private namespace: scripts/netns_run.sh build/default/bin/tvnctl_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "text/forms.h"

namespace {

using Steady = std::chrono::steady_clock;
using tvn::testing::ChildOptions;
using tvn::testing::ChildProcess;
using tvn::testing::CountOf;
using tvn::testing::ReadFile;
using tvn::testing::WriteFile;

constexpr int kRuns = 3;

struct Timed {
  double seconds = 0;
  int exit_code = -1;
  std::string out;
};

Timed RunTimed(const std::vector<std::string>& words, const std::string& dir) {
  ChildOptions options;
  options.stdout_path = dir + "/out.txt";
  options.stderr_path = dir + "/err.txt";
  const auto start = Steady::now();
  ChildProcess child(words, options);
  Timed timed;
  timed.exit_code = child.started() ? child.Wait().value_or(-1) : -1;
  timed.seconds = std::chrono::duration<double>(Steady::now() - start).count();
  timed.out = ReadFile(dir + "/out.txt");
  return timed;
}

// A plan that gives every clock of a generated fleet new settings; `round`
// picks one of two sets, so consecutive plans both change everything.
std::string Plan(int clocks, int round) {
  std::string plan = "mac,name,ip,mask,gateway,brightness\n";
  for (int i = 1; i <= clocks; ++i) {
    const int side = round % 2;
    plan += tvn::text::Format(
        "0A:54:56:%02X:%02X:%02X,Plan %d-%d,172.%d.%d.%d,255.255.0.0,172.%d.0.1,%d\n",
        (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF, side, i, 16 + side,
        i / 250, i % 250 + 2, 16 + side, side * 9);
  }
  return plan;
}

class Fleet {
 public:
  Fleet(int clocks, const std::string& dir) : dir_(dir) {
    const std::string ready = dir + "/ready";
    ChildOptions options;
    options.stdout_path = dir + "/sim.out";
    sim_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{CLOCK_SIM_PATH, "--count",
                                 std::to_string(clocks), "--password", "1A2B",
                                 "--write-device-list", dir + "/config.csv",
                                 "--quiet", "--log", dir + "/sim.log",
                                 "--ready-file", ready},
        options);
    ready_ = sim_->started() &&
             tvn::testing::WaitForFile(ready, *sim_, std::chrono::seconds(60));
  }
  bool ready() const { return ready_; }
  std::string list() const { return dir_ + "/config.csv"; }

 private:
  std::string dir_;
  std::unique_ptr<ChildProcess> sim_;
  bool ready_ = false;
};

void Report(const char* what, std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  std::printf("%-44s median %6.2f s  (best %.2f, worst %.2f)\n", what,
              seconds[seconds.size() / 2], seconds.front(), seconds.back());
}

void ApplyBench(const std::string& dir) {
  const int clocks = 1000;
  Fleet fleet(clocks, dir);
  if (!fleet.ready()) {
    std::printf("clock_sim did not start\n");
    return;
  }
  std::vector<double> applies, again, control;
  for (int run = 0; run < kRuns; ++run) {
    const std::string plan = dir + "/plan.csv";
    WriteFile(plan, Plan(clocks, run));
    const Timed applied = RunTimed(
        {TVNCTL_PATH, "apply", plan, "--password", "1A2B"}, dir);
    applies.push_back(applied.seconds);
    std::printf("  apply %d: exit %d, %zu changed\n", run, applied.exit_code,
                CountOf(applied.out, "  changed"));
    const Timed repeated = RunTimed(
        {TVNCTL_PATH, "apply", plan, "--password", "1A2B"}, dir);
    again.push_back(repeated.seconds);
    std::printf("  again %d: exit %d, %zu unchanged\n", run,
                repeated.exit_code, CountOf(repeated.out, "  unchanged"));
    const Timed console =
        RunTimed({TVRN_CONTROL_PATH, "config=" + fleet.list()}, dir);
    control.push_back(console.seconds);
  }
  Report("tvnctl apply, 1,000 clocks changed", applies);
  Report("tvnctl apply again, 1,000 unchanged", again);
  Report("tvrn_control over the same 1,000 clocks", control);
}

void SearchBench(const std::string& dir) {
  const int clocks = 10000;
  Fleet fleet(clocks, dir);
  if (!fleet.ready()) {
    std::printf("clock_sim did not start\n");
    return;
  }
  std::vector<double> searches, control;
  for (int run = 0; run < kRuns; ++run) {
    const Timed search =
        RunTimed({TVNCTL_PATH, "search", "--format", "config"}, dir);
    searches.push_back(search.seconds);
    std::printf("  search %d: exit %d, %zu clocks\n", run, search.exit_code,
                CountOf(search.out, "\r\n"));
    const Timed console =
        RunTimed({TVRN_CONTROL_PATH, "config=" + fleet.list()}, dir);
    control.push_back(console.seconds);
  }
  Report("tvnctl search, 10,000 clocks (1 s quiet end)", searches);
  Report("tvrn_control over the same 10,000 clocks", control);
}

}  // namespace

int main() {
  {
    const tvn::testing::TemporaryDirectory directory("tvnctl_bench");
    ApplyBench(directory.path());
  }
  {
    const tvn::testing::TemporaryDirectory directory("tvnctl_bench");
    SearchBench(directory.path());
  }
  return 0;
}
