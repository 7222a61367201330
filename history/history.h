// history.h - what the result log says about each clock (by MAC) and each
// run, built one run at a time: from the log through LogReader, and at the
// end of a run from its own rows before they are all in the log.
//
// Memory: one entry per clock ever seen and the last `runs_kept` run
// summaries.  Runs are taken in the order they are added (the log's order).
// One thread at a time.
#ifndef TVN_HISTORY_HISTORY_H
#define TVN_HISTORY_HISTORY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/file_system.h"
#include "history/log_reader.h"
#include "history/run.h"

namespace tvn::history {

// The window of "recent" runs of a clock.
inline constexpr int kRecentRuns = 30;

struct ClockHistory {
  Mac mac = 0;
  std::string name;               // last name seen (windows-1251)
  std::array<uint8_t, 4> ip = {};  // last address seen
  Stamp last_run = 0;             // the last run that had a row for it
  Result last_result = Result::kUndef;
  std::optional<Stamp> last_success;
  // Failed runs in a row up to its last run; runs that ignored it neither
  // extend nor break the streak.  Zero after a success.
  int failed_runs = 0;
  Stamp failing_since = 0;  // the streak's first run (when failed_runs > 0)
  int failed_nights = 0;    // distinct dates among the streak's runs
  // Its last runs that tried it (ignoring runs left out), at most
  // kRecentRuns, and how many of them failed.
  int recent_runs = 0;
  int recent_failures = 0;

  // History's own bookkeeping.
  uint32_t recent_failure_bits = 0;  // newest run in bit 0
  int64_t failing_day = 0;           // the streak's latest date
  uint64_t pending_run = 0;          // the run being added, by number
  Result pending_result = Result::kUndef;  // its result in that run so far
  std::size_t pending_row = 0;       // its last row in that run
};

struct RunSummary {
  Stamp time = 0;
  std::array<int, kResultCount> counts = {};  // rows per result word
  bool started = true;
  bool closed = true;
  int count(Result result) const { return counts[static_cast<int>(result)]; }
};

class History {
 public:
  explicit History(std::size_t runs_kept = 1000) : runs_kept_(runs_kept) {}

  // Takes one run.  A clock with several rows in the run counts once, with
  // Combine()'s result and the last row's name and address.
  void Add(const Run& run);

  const ClockHistory* Find(Mac mac) const;
  const std::unordered_map<Mac, ClockHistory>& clocks() const {
    return clocks_;
  }
  // The last runs added, oldest first.
  const std::deque<RunSummary>& runs() const { return runs_; }
  uint64_t runs_added() const { return runs_added_; }

 private:
  std::size_t runs_kept_;
  std::unordered_map<Mac, ClockHistory> clocks_;
  std::deque<RunSummary> runs_;
  uint64_t runs_added_ = 0;
  std::vector<ClockHistory*> touched_;  // the clocks of the run being added
};

// The console's way in at the end of a run: reads the log at `path` into
// `history`, leaving out the run that started at `leave_out` (tonight's,
// whose rows may already be in the log), so that tonight's rows can then
// be added as one run of their own.  A missing log is an empty history
// (true); false when it exists but cannot be read, with the reason in
// `failure`.
bool LoadHistory(files::FileSystem& fs, const std::string& path,
                 std::optional<Stamp> leave_out, History& history,
                 LogCounts& counts, std::string& failure);

}  // namespace tvn::history

#endif  // TVN_HISTORY_HISTORY_H
