// search_timing.cpp - counting device-info answers and timing a search.
#include "bench/search_timing.h"

#include <thread>

namespace tvn::bench {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void InfoCounter::Expect(int count) {
  infos_.store(0);
  last_ns_.store(0);
  target_.store(count);
}

// fetch_add returns the count before this answer, hence the + 1. The test is for equality, so with
// a target of 3 the third answer sets the time and a fourth, late or duplicate, leaves it alone.
void TVN_CALLBACK InfoCounter::OnInfo(void* counter, const ethtablo_info*) {
  auto* self = static_cast<InfoCounter*>(counter);
  if (self->infos_.fetch_add(1) + 1 == self->target_.load())
    self->last_ns_.store(NowNs());
}

std::optional<double> TimeSearch(InfoCounter& counter, int count,
                                 std::chrono::milliseconds timeout) {
  counter.Expect(count);
  const int64_t start = NowNs();
  ethtablo_search();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The pause between polls does not coarsen the result, because the end time is noted in the
  // callback and not here.
  while (counter.LastNs() == 0) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return static_cast<double>(counter.LastNs() - start) / 1e6;
}

}  // namespace tvn::bench
