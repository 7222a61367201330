// clock_sim_process.h - runs the clock_sim program as a child process for
// end-to-end tests: starts it with a ready file and a request log in a fresh
// temporary directory, waits until it listens, signals it and reads its
// output.  Tests that use it open sockets: register them with NETWORK.
//
// Used from the test's main thread.
#ifndef TVN_TESTS_SUPPORT_CLOCK_SIM_PROCESS_H
#define TVN_TESTS_SUPPORT_CLOCK_SIM_PROCESS_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace tvn::testing {

class ClockSimProcess {
 public:
  ClockSimProcess();
  // Ends the program (SIGTERM) if it still runs and removes its directory.
  ~ClockSimProcess();
  ClockSimProcess(const ClockSimProcess&) = delete;
  ClockSimProcess& operator=(const ClockSimProcess&) = delete;

  // Starts clock_sim with `arguments` plus --ready-file and --log in its
  // directory.  False when it could not be started.
  bool Start(const std::vector<std::string>& arguments);
  // Start, then wait until it listens.  False when it ended first or did not
  // get ready in time.
  bool StartAndWaitReady(const std::vector<std::string>& arguments);

  void Signal(int signal_number);
  // SIGTERM, then waits for the end; the exit code, or -1.
  int Stop();
  // Waits for the program to end by itself; its exit code, or -1 on timeout
  // or when it was ended by a signal.
  int WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Requests a summary with SIGUSR1 and returns the log text once it holds
  // one more "summary end" line; empty on timeout.
  std::string RequestSummary();

  std::string Log() const;     // the request log and summaries so far
  std::string Stdout() const;
  std::string Stderr() const;
  // A file of the process's temporary directory.
  std::string PathOf(const std::string& name) const;

 private:
  TemporaryDirectory directory_{"clock_sim_test"};
  std::unique_ptr<ChildProcess> process_;
};

// The offsets clocks were left with by their last accepted SET_DATETIME, as
// the last "summary offsets" line of a clock_sim log gives them; count -1
// when the log has no such line.
struct ClockOffsets {
  int count = -1;
  double min_ms = 0;
  double median_ms = 0;
  double max_ms = 0;
};
ClockOffsets ReadClockOffsets(const std::string& log);

}  // namespace tvn::testing

#endif  // TVN_TESTS_SUPPORT_CLOCK_SIM_PROCESS_H
