// search_bench - how fast a search of 256 and of 10,000 simulated clocks
// comes back through the engine, and whether five passes of set_datetime to
// 10,000 clocks (50,000 requests) get every answer.
//
// Starts clock_sim as a child process, so run it inside the private
// namespace: scripts/netns_run.sh build/default/bin/search_bench
// A search is timed from the ethtablo_search call to the last device-info
// callback; median, best and worst of several runs are printed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/search_timing.h"
#include "protocol/wire.h"
#include "tests/support/child_process.h"
#include "tvn.h"

namespace {

using Steady = std::chrono::steady_clock;
constexpr int kRuns = 7;
constexpr uint32_t kPassword = 0x1A2B;
constexpr auto kAnswerTimeout = std::chrono::seconds(10);

std::atomic<int> g_datetime_answers{0};
std::mutex g_confirmed_lock;
std::unordered_set<uint32_t> g_confirmed;  // low three MAC bytes

void TVN_CALLBACK OnAnswer(void*, const uint8_t* answer) {
  if (answer[6] != ETH_ANS_DATETIME) return;
  g_datetime_answers.fetch_add(1);
  std::lock_guard<std::mutex> guard(g_confirmed_lock);
  g_confirmed.insert(static_cast<uint32_t>(answer[3] << 16 | answer[4] << 8 |
                                           answer[5]));
}

// clock_sim with `count` clocks, until Stop.
class Simulator {
 public:
  bool Start(int count, bool log_requests) {
    directory_ = std::make_unique<tvn::testing::TemporaryDirectory>("search_bench");
    const std::string ready = directory_->PathOf("ready");
    std::vector<std::string> words = {
        CLOCK_SIM_PATH, "--count",      std::to_string(count),
        "--password",   "1A2B",         "--log",
        directory_->PathOf("log"), "--ready-file", ready};
    if (!log_requests) words.push_back("--quiet");
    tvn::testing::ChildOptions options;
    options.stdin_path.clear();
    process_ = std::make_unique<tvn::testing::ChildProcess>(words, options);
    if (!process_->started()) return false;
    return tvn::testing::WaitForFile(ready, *process_, std::chrono::seconds(20));
  }
  void Stop() {
    process_.reset();  // SIGTERM and the wait for the end
    directory_.reset();
  }

 private:
  std::unique_ptr<tvn::testing::TemporaryDirectory> directory_;
  std::unique_ptr<tvn::testing::ChildProcess> process_;
};

// Waits until `done` holds or the answer timeout has passed.
template <typename Condition>
bool WaitFor(Condition done) {
  const auto deadline = Steady::now() + kAnswerTimeout;
  while (!done()) {
    if (Steady::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void BenchSearch(int count) {
  Simulator sim;
  tvn::bench::InfoCounter counter;
  if (!sim.Start(count, false) ||
      ethtablo_init(5002, &counter, tvn::bench::InfoCounter::OnInfo,
                    OnAnswer)) {
    std::printf("search of %d: could not start\n", count);
    return;
  }
  std::vector<double> millis;
  int incomplete = 0, fewest = count;
  for (int run = 0; run < kRuns; ++run) {
    const std::optional<double> ms =
        tvn::bench::TimeSearch(counter, count, kAnswerTimeout);
    if (ms) {
      millis.push_back(*ms);
    } else {
      ++incomplete;
      fewest = std::min(fewest, counter.Count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ethtablo_deinit();
  sim.Stop();
  std::sort(millis.begin(), millis.end());
  if (millis.empty()) {
    std::printf("search of %5d clocks: no run got every answer (fewest %d)\n",
                count, fewest);
    return;
  }
  std::printf("search of %5d clocks: median %8.2f ms  best %8.2f  worst %8.2f"
              "  (%d runs",
              count, millis[millis.size() / 2], millis.front(), millis.back(),
              static_cast<int>(millis.size()));
  if (incomplete > 0)
    std::printf(", %d incomplete, fewest %d answers", incomplete, fewest);
  std::printf(")\n");
}

// Five passes of set_datetime to every clock, as the console tool does them.
// With `log_requests` the simulator writes its line per request as well.
void BenchPasses(int count, bool log_requests) {
  Simulator sim;
  if (!sim.Start(count, log_requests) ||
      ethtablo_init(5002, nullptr, nullptr, OnAnswer)) {
    std::printf("passes to %d: could not start\n", count);
    return;
  }
  const uint32_t time = tvn::wire::DeviceTimeFromLocal(2024, 1, 1, 12, 0, 0);
  g_datetime_answers.store(0);
  {
    std::lock_guard<std::mutex> guard(g_confirmed_lock);
    g_confirmed.clear();
  }
  const auto start = Steady::now();
  for (int pass = 0; pass < 5; ++pass) {
    for (int i = 1; i <= count; ++i) {
      const ethtablo_mac mac = {{0x0A, 0x54, 0x56, static_cast<uint8_t>(i >> 16),
                                 static_cast<uint8_t>(i >> 8),
                                 static_cast<uint8_t>(i)}};
      ethtablo_set_datetime(mac, time, kPassword);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const bool all =
      WaitFor([&] { return g_datetime_answers.load() >= 5 * count; });
  const double seconds =
      std::chrono::duration<double>(Steady::now() - start).count();
  ethtablo_deinit();
  sim.Stop();
  std::printf("5 passes x %d set_datetime, request log %s: %d of %d answers, "
              "%zu clocks confirmed, %.2f s including the 5 x 200 ms "
              "pauses%s\n",
              count, log_requests ? "on " : "off", g_datetime_answers.load(),
              5 * count, g_confirmed.size(), seconds,
              all ? "" : " (answers missing)");
}

}  // namespace

int main() {
  BenchSearch(256);
  BenchSearch(10000);
  BenchPasses(10000, false);
  BenchPasses(10000, true);
  return 0;
}
