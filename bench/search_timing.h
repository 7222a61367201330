// search_timing.h - timing a search through the engine, for the benchmarks
// that do (search_bench, interface_bench).
//
// An InfoCounter is the engine's user value and InfoCounter::OnInfo its
// device-info callback: the receiver thread counts the answers and notes when
// the awaited last one arrived; the benchmark's main thread starts a search
// and waits for that.
#ifndef TVN_BENCH_SEARCH_TIMING_H
#define TVN_BENCH_SEARCH_TIMING_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "tvn.h"

namespace tvn::bench {

// Nanoseconds on the steady clock.
int64_t NowNs();

class InfoCounter {
 public:
  // Main thread, between searches: counts afresh and awaits `count` answers.
  void Expect(int count);
  // Answers counted since Expect.
  int Count() const { return infos_.load(); }
  // NowNs() when the awaited answer arrived; 0 before.
  int64_t LastNs() const { return last_ns_.load(); }

  // The device-info callback; `counter` is the InfoCounter.
  static void TVN_CALLBACK OnInfo(void* counter, const ethtablo_info* info);

 private:
  std::atomic<int> infos_{0};
  std::atomic<int> target_{0};
  std::atomic<int64_t> last_ns_{0};
};

// Sends one search and waits up to `timeout` for every awaited answer:
// milliseconds from the call to the last of them, nothing when some did not
// come.  The engine runs with `counter` as its user value.
std::optional<double> TimeSearch(InfoCounter& counter, int count,
                                 std::chrono::milliseconds timeout);

}  // namespace tvn::bench

#endif  // TVN_BENCH_SEARCH_TIMING_H
