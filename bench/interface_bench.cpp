// interface_bench - requests on every interface at scale: one LAN of 10,000
// simulated clocks next to four LANs of 2,500 behind four interfaces of a PC
// without default route.  For each layout: a search (from ethtablo_search to
// the last device-info callback; median, best and worst of several) and
// whole tvrn_control runs over every clock (wall time, rows logged OK).
//
// Builds its own network namespaces (root), from inside the private one:
//   scripts/netns_run.sh build/default/bin/interface_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/search_timing.h"
#include "tests/support/child_process.h"
#include "tests/support/site_topology.h"
#include "tvn.h"

namespace {

using Steady = std::chrono::steady_clock;
using tvn::testing::ChildOptions;
using tvn::testing::ChildProcess;
using tvn::testing::CountOf;
using tvn::testing::NamespaceEntry;
using tvn::testing::ReadFile;
using tvn::testing::SiteTopology;

constexpr int kSearches = 7;
constexpr int kControlRuns = 3;
constexpr auto kAnswerTimeout = std::chrono::seconds(15);

// Only complete runs give a value; the others are just counted, so a timeout never enters the
// median as if it were a measured time.
struct Figures {
  std::vector<double> values;
  int failures = 0;
  void Print(const char* what, const char* unit) {
    // Sorting puts the best value at the front and the worst at the back. The median is the
    // element at size / 2: index 3 of seven values, and the upper of the middle two when the
    // number is even.
    std::sort(values.begin(), values.end());
    if (values.empty()) {
      std::printf("  %-28s no complete run (%d failed)\n", what, failures);
      return;
    }
    std::printf("  %-28s median %8.1f %s  best %8.1f  worst %8.1f  (%zu runs, %d "
                "incomplete)\n",
                what, values[values.size() / 2], unit, values.front(),
                values.back(), values.size(), failures);
  }
};

// The namespace is entered before ethtablo_init because on Linux a socket belongs to the network
// namespace of the thread that creates it. The engine is given the address of the local counter,
// so it has to be stopped before this function ends.
void Searches(SiteTopology& site, int clocks) {
  Figures figures;
  NamespaceEntry pc(site.PcNamespace());
  tvn::bench::InfoCounter counter;
  if (ethtablo_init(5002, &counter, tvn::bench::InfoCounter::OnInfo,
                    nullptr) != ETH_OK) {
    std::printf("  engine did not start\n");
    return;
  }
  for (int run = 0; run < kSearches; ++run) {
    const std::optional<double> ms =
        tvn::bench::TimeSearch(counter, clocks, kAnswerTimeout);
    if (ms)
      figures.values.push_back(*ms);
    else
      ++figures.failures;
    // Let late duplicates drain before the next search.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ethtablo_deinit();
  figures.Print("search", "ms");
}

// The device list is written once, but each run gets a log of its own, so the OK rows counted
// after a run are not mixed with those of the run before.
void ControlRuns(SiteTopology& site, int clocks) {
  std::ofstream(site.PathOf("config.csv"), std::ios::binary)
      << site.DeviceList();
  Figures figures;
  int ok_rows = 0;
  for (int run = 0; run < kControlRuns; ++run) {
    const std::string log = site.PathOf("result" + std::to_string(run) + ".log");
    ChildOptions options;
    options.stdout_path = site.PathOf("output");
    options.stderr_to_stdout = true;
    const auto start = Steady::now();
    std::optional<int> code;
    {
      // A child process inherits the network namespace of the thread that starts it. This scope
      // closes before the time is taken, so the figure also covers the end of both objects.
      NamespaceEntry pc(site.PcNamespace());
      ChildProcess control({TVRN_CONTROL_PATH,
                            "config=" + site.PathOf("config.csv"),
                            "log=" + log},
                           options);
      code = control.WaitForExit(std::chrono::seconds(120));
    }
    const double seconds =
        std::chrono::duration<double>(Steady::now() - start).count();
    ok_rows = static_cast<int>(CountOf(ReadFile(log), ";OK;"));
    // An optional without a value never equals 0, so a run without an exit code fails here, as
    // does one with 9,999 OK rows for 10,000 clocks.
    if (code == 0 && ok_rows == clocks)
      figures.values.push_back(seconds);
    else
      ++figures.failures;
  }
  figures.Print("tvrn_control run", "s ");
  std::printf("  %-28s %d of %d (last run)\n", "rows OK", ok_rows, clocks);
}

// Both calls in main come to 10,000 clocks (1 x 10,000 and 4 x 2,500), so their figures can be
// compared directly. An error ends only this layout; main goes on to the next.
void Layout(int lans, int clocks_per_lan) {
  const int clocks = lans * clocks_per_lan;
  std::printf("%d LAN(s) x %d clocks:\n", lans, clocks_per_lan);
  SiteTopology site;
  for (int lan = 0; lan < lans; ++lan) {
    if (!site.AddLan(clocks_per_lan, {"--quiet"})) {
      std::printf("  cannot build the site: %s\n", site.Error().c_str());
      return;
    }
  }
  if (!site.StartFleets()) {
    std::printf("  cannot start the fleets: %s\n", site.Error().c_str());
    return;
  }
  Searches(site, clocks);
  ControlRuns(site, clocks);
}

}  // namespace

int main() {
  const std::string why = SiteTopology::Unavailable();
  if (!why.empty()) {
    std::printf("interface_bench: %s\n", why.c_str());
    return 1;
  }
  // Without buffering, each line shows at once even when the output goes to a file.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  Layout(1, 10000);
  Layout(4, 2500);
  return 0;
}
