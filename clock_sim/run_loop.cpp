// run_loop.cpp - the event loop.
#include "clock_sim/run_loop.h"

#include <algorithm>
#include <memory>
#include <string>

namespace tvn::clock_sim {
namespace {

// Batches taken before the answers of the ones taken so far go out, so a
// flood of requests does not hold back every answer.
constexpr int kBatchesPerRound = 16;

}  // namespace

LoopStats RunLoop(EventHost& host, Simulator& simulator,
                  const LoopSettings& settings,
                  const std::function<void(std::string_view)>& write) {
  LoopStats stats;
  std::string log;
  simulator.SetRequestLog(settings.log_requests ? &log : nullptr);
  const auto batch = std::make_unique<ReceivedBatch>();
  Outbox outbox;
  DelayQueue delayed;
  const int64_t start = host.MonotonicMs();
  // INT64_MAX stands for no end: the end test then stays false and, with nothing queued, the wait
  // has no limit.
  const int64_t end = settings.duration_ms > 0 ? start + settings.duration_ms
                                               : INT64_MAX;

  // Counts only items with delay 0, so a delayed answer is counted when it comes back from the
  // queue, not when it is first built.
  const auto send = [&] {
    const std::size_t refused = host.Send(outbox);
    for (const OutgoingDatagram& item : outbox.items())
      if (item.delay_ms == 0) ++stats.datagrams_sent;
    stats.datagrams_sent -= refused;
    stats.send_failures += refused;
  };

  for (;;) {
    int64_t now = host.MonotonicMs();
    if (now >= end) break;
    int64_t wake_at = end;
    int64_t due = 0;
    if (delayed.NextDue(due)) wake_at = std::min(wake_at, due);
    // A wake time already past gives 0, and a distant one is cut to a minute: an answer due in 150
    // s takes waits of 60, 60 and 30 s, as each pass works out the rest anew.
    const int timeout =
        wake_at == INT64_MAX
            ? -1
            : static_cast<int>(std::clamp<int64_t>(wake_at - now, 0, 60000));
    const Wake wake = host.Wait(timeout);
    if (wake.stop) break;

    if (wake.readable) {
      for (int round = 0; round < kBatchesPerRound; ++round) {
        host.Receive(*batch);
        if (batch->count == 0) break;
        stats.datagrams_received += batch->count;
        const Moment moment = host.Now();
        outbox.Clear();
        for (std::size_t i = 0; i < batch->count; ++i)
          simulator.Handle(batch->bytes[i], batch->sizes[i], batch->from[i],
                           batch->arrival_known ? batch->arrival[i] : moment,
                           outbox);
        send();
        // Must run before the next Clear, which would drop the delayed items; the queue takes its
        // own copy of their bytes.
        delayed.TakeDelayed(outbox, host.MonotonicMs());
        if (!log.empty()) {
          write(log);
          log.clear();
        }
      }
    }
    now = host.MonotonicMs();
    // The outbox still holds the last batch, already sent or queued, and would go out twice
    // without this.
    outbox.Clear();
    delayed.MoveDue(now, outbox);
    if (!outbox.empty()) send();
    if (wake.summary)
      write(FormatSummary(simulator.fleet(), simulator.traffic(),
                          host.Now().device_now));
  }
  write(FormatSummary(simulator.fleet(), simulator.traffic(),
                      host.Now().device_now));
  // The log string is local to this function, so the simulator must let go of its address before
  // the return.
  simulator.SetRequestLog(nullptr);
  return stats;
}

}  // namespace tvn::clock_sim
