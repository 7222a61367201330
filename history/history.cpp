// history.cpp - per clock and per run figures, one run at a time.
#include "history/history.h"

#include <bit>

namespace tvn::history {

void History::Add(const Run& run) {
  ++runs_added_;
  RunSummary summary;
  summary.time = run.time;
  summary.started = run.started;
  summary.closed = run.closed;

  // One entry per clock of the run, in the order of their first rows.
  merged_.clear();
  merged_index_.clear();
  for (const Row& row : run.rows) {
    ++summary.counts[static_cast<int>(row.result)];
    const auto [slot, is_new] = merged_index_.try_emplace(row.mac, merged_.size());
    if (is_new) {
      merged_.push_back(row);
    } else {
      Row& merged = merged_[slot->second];
      merged.result = Combine(merged.result, row.result);
      merged.ip = row.ip;
      merged.name = row.name;
    }
  }

  const int64_t day = DayOf(run.time);
  for (const Row& row : merged_) {
    ClockHistory& clock = clocks_[row.mac];
    clock.mac = row.mac;
    clock.name = row.name;
    clock.ip = row.ip;
    clock.last_run = run.time;
    clock.last_result = row.result;
    clock.last_run_number = runs_added_;
    if (row.result == Result::kIgnore) continue;

    const bool failed = IsFailure(row.result);
    clock.recent_failure_bits = (clock.recent_failure_bits << 1 | (failed ? 1u : 0u)) &
                                ((1u << kRecentRuns) - 1);
    clock.recent_failures = std::popcount(clock.recent_failure_bits);
    if (clock.recent_runs < kRecentRuns) ++clock.recent_runs;
    if (!failed) {
      clock.last_success = run.time;
      clock.failed_runs = 0;
      clock.failed_nights = 0;
      continue;
    }
    if (clock.failed_runs == 0) {
      clock.failing_since = run.time;
      clock.failed_nights = 1;
      clock.failing_day = day;
    } else if (day != clock.failing_day) {
      ++clock.failed_nights;
      clock.failing_day = day;
    }
    ++clock.failed_runs;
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
  if (facts.exists || !facts.refusal.empty()) {
    read = ReadLogFile(fs, path, reader, failure);
  }
  counts = reader.counts();
  return read;
}

}  // namespace tvn::history
