// run_loop.h - clock_sim's event loop: receive a batch, let the simulator
// answer, send at once or queue for later, write the log, repeat until a
// stop signal or the end of the run's duration.
//
// Runs on the program's one thread, over an EventHost.
#ifndef TVN_CLOCK_SIM_RUN_LOOP_H
#define TVN_CLOCK_SIM_RUN_LOOP_H

#include <cstdint>
#include <functional>
#include <string_view>

#include "clock_sim/event_host.h"
#include "clock_sim/simulator.h"

namespace tvn::clock_sim {

struct LoopSettings {
  int64_t duration_ms = 0;  // 0: until a stop signal
  bool log_requests = true;
};

struct LoopStats {
  uint64_t datagrams_received = 0;
  uint64_t datagrams_sent = 0;
  uint64_t send_failures = 0;
};

// `write` takes log lines and summaries; it is called after each batch and
// should flush.  Writes a summary on SIGUSR1 and one when the loop ends.
// Answers still waiting for their delay when the loop ends are dropped.
LoopStats RunLoop(EventHost& host, Simulator& simulator,
                  const LoopSettings& settings,
                  const std::function<void(std::string_view)>& write);

}  // namespace tvn::clock_sim

#endif  // TVN_CLOCK_SIM_RUN_LOOP_H
