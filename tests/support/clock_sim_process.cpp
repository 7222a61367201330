// clock_sim_process.cpp - clock_sim as a child process of a test.
#include "tests/support/clock_sim_process.h"

#include <cstdio>

namespace tvn::testing {

// Runs one simulator at a time in a temporary directory and talks to it through signals and files:
// the ready file announces it, the log carries its summaries. A non-null process_ means a child
// was started and its end has not yet been collected here. The files stay readable after the child
// has ended, until this object goes.
ClockSimProcess::ClockSimProcess() = default;

ClockSimProcess::~ClockSimProcess() {
  if (process_) Stop();
}

std::string ClockSimProcess::PathOf(const std::string& name) const {
  return directory_.PathOf(name);
}

bool ClockSimProcess::Start(const std::vector<std::string>& arguments) {
  if (directory_.path().empty() || process_) return false;
  std::vector<std::string> words = {CLOCK_SIM_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  words.insert(words.end(),
               {"--ready-file", PathOf("ready"), "--log", PathOf("log")});
  ChildOptions options;
  options.stdin_path.clear();
  options.stdout_path = PathOf("stdout");
  options.stderr_path = PathOf("stderr");
  options.file_mode = 0644;
  process_ = std::make_unique<ChildProcess>(words, options);
  if (!process_->started()) process_.reset();
  return process_ != nullptr;
}

bool ClockSimProcess::StartAndWaitReady(
    const std::vector<std::string>& arguments) {
  if (!Start(arguments)) return false;
  const bool ready =
      WaitForFile(PathOf("ready"), *process_, std::chrono::seconds(20));
  // A child that has already ended is dropped here, so a later Stop gives -1; after a mere timeout
  // it is kept and can still be stopped.
  if (process_->Poll()) process_.reset();
  return ready;
}

void ClockSimProcess::Signal(int signal_number) {
  if (process_) process_->Signal(signal_number);
}

int ClockSimProcess::Stop() {
  Signal(SIGTERM);
  return WaitForExit();
}

int ClockSimProcess::WaitForExit(std::chrono::milliseconds limit) {
  if (!process_) return -1;
  const std::optional<int> code = process_->WaitForExit(limit);
  // On timeout process_ is kept, so the ChildProcess destructor can still escalate to SIGKILL.
  // That happens before the directory is removed, because members are destroyed in reverse order.
  if (!code) return -1;
  const bool by_signal = process_->ended_by_signal();
  process_.reset();
  return by_signal ? -1 : *code;
}

std::string ClockSimProcess::RequestSummary() {
  // Counted before the signal goes out; a quick summary would otherwise be included in the old
  // count and the wait would run to its limit.
  const std::size_t before = CountOf(Log(), "summary end\n");
  Signal(SIGUSR1);
  std::string log;
  const bool done = WaitUntil([&] {
    log = Log();
    return CountOf(log, "summary end\n") > before;
  });
  return done ? log : std::string();
}

std::string ClockSimProcess::Log() const { return ReadFile(PathOf("log")); }
std::string ClockSimProcess::Stdout() const {
  return ReadFile(PathOf("stdout"));
}
std::string ClockSimProcess::Stderr() const {
  return ReadFile(PathOf("stderr"));
}

ClockOffsets ReadClockOffsets(const std::string& log) {
  ClockOffsets offsets;
  const std::size_t at = log.rfind("summary offsets ");
  if (at == std::string::npos) return offsets;
  ClockOffsets read;
  // Parsing stops at the first mismatch, so a line with only count=3 gives count 3 and leaves the
  // three times at 0.
  if (std::sscanf(log.c_str() + at,
                  "summary offsets count=%d min_ms=%lf median_ms=%lf "
                  "max_ms=%lf",
                  &read.count, &read.min_ms, &read.median_ms,
                  &read.max_ms) >= 1)
    offsets = read;
  return offsets;
}

}  // namespace tvn::testing
