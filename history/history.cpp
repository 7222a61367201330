// history.cpp - per clock and per run figures, one run at a time.
#include "history/history.h"

namespace tvn::history {

// Folds runs into per-clock figures and a bounded list of run summaries. Add goes over the rows
// once to settle one result per clock, then over touched_ to update each clock's streak and recent
// window. LoadHistory feeds Add from the log through a LogReader. Streaks and last values follow
// the order of the Add calls, not the stamps.
void History::Add(const Run& run) {
  ++runs_added_;
  RunSummary summary;
  summary.time = run.time;
  summary.started = run.started;
  summary.closed = run.closed;

  // First the run's result per clock (a clock with several rows counts
  // once), then each clock's figures, in the order of their first rows.
  touched_.clear();
  for (std::size_t i = 0; i < run.rows.size(); ++i) {
    const Row& row = run.rows[i];
    ++summary.counts[static_cast<int>(row.result)];
    ClockHistory& clock = clocks_[row.mac];
    // runs_added_ is already at least 1 here, so a new entry's pending_run of 0 never matches and
    // its first row starts a fresh result.
    if (clock.pending_run != runs_added_) {
      clock.pending_run = runs_added_;
      clock.pending_result = row.result;
      // Pointers to unordered_map elements survive a rehash, so clocks added by later rows do not
      // spoil these.
      touched_.push_back(&clock);
    } else {
      clock.pending_result = Combine(clock.pending_result, row.result);
    }
    clock.pending_row = i;
  }

  const int64_t day = DayOf(run.time);
  for (ClockHistory* clock : touched_) {
    const Row& row = run.rows[clock->pending_row];
    const Result result = clock->pending_result;
    clock->mac = row.mac;
    clock->name = row.name;
    clock->ip = row.ip;
    clock->last_run = run.time;
    clock->last_result = result;
    if (result == Result::kIgnore) continue;

    const bool failed = IsFailure(result);
    // Only a full window drops a run: the oldest of 30 sits in bit 29 and must be read before the
    // shift pushes it out.
    const uint32_t leaving = clock->recent_runs == kRecentRuns
                                 ? clock->recent_failure_bits >> (kRecentRuns - 1) & 1u
                                 : 0u;
    clock->recent_failure_bits =
        (clock->recent_failure_bits << 1 | (failed ? 1u : 0u)) & ((1u << kRecentRuns) - 1);
    // With a full window, a new failure pushing out an old failure adds 1 - 1 = 0; a success
    // pushing one out gives -1.
    clock->recent_failures += (failed ? 1 : 0) - static_cast<int>(leaving);
    if (clock->recent_runs < kRecentRuns) ++clock->recent_runs;
    if (!failed) {
      clock->last_success = run.time;
      clock->failed_runs = 0;
      clock->failed_nights = 0;
      continue;
    }
    if (clock->failed_runs == 0) {
      clock->failing_since = run.time;
      clock->failed_nights = 1;
      clock->failing_day = day;
    } else if (day != clock->failing_day) {
      ++clock->failed_nights;
      clock->failing_day = day;
    }
    ++clock->failed_runs;
  }

  runs_.push_back(summary);
  while (runs_.size() > runs_kept_) runs_.pop_front();
}

const ClockHistory* History::Find(Mac mac) const {
  const auto found = clocks_.find(mac);
  return found == clocks_.end() ? nullptr : &found->second;
}

bool LoadHistory(files::FileSystem& fs, const std::string& path,
                 std::optional<Stamp> leave_out, History& history,
                 LogCounts& counts, std::string& failure) {
  LogReader reader([&](const Run& run) {
    if (!leave_out || run.time != *leave_out) history.Add(run);
  });
  bool read = true;
  const files::TargetFacts facts = fs.Inspect(path);
  // A path refused by Inspect is still read, so that the refusal ends in `failure` instead of
  // passing for a missing log.
  if (facts.exists || !facts.refusal.empty()) {
    read = ReadLogFile(fs, path, reader, failure);
  }
  // Taken after a failed read too; `history` then keeps the runs handed on before the failure.
  counts = reader.counts();
  return read;
}

}  // namespace tvn::history
