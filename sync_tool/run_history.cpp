// run_history.cpp - the log's history with tonight added, and what the mail
// and the metrics take from it.
#include "sync_tool/run_history.h"

#include <cstring>

#include "sync_tool/name_text.h"
#include "sync_tool/status_words.h"
#include "text/forms.h"

namespace tvn::sync {
namespace {

// "ночей подряд, с " (windows-1251).
constexpr const char kNightsInARowSince[] =
    "\xed\xee\xf7\xe5\xe9\x20\xef\xee\xe4\xf0\xff\xe4\x2c\x20\xf1\x20";

// The log word carries the ';' that ends its column, which has to go before ResultFromWord sees
// it. A word it does not know counts as kUndef.
history::Result ResultOf(int32_t status) {
  std::string_view word = WordsForStatus(status).log_word;
  if (word.ends_with(';')) word.remove_suffix(1);
  return history::ResultFromWord(word).value_or(history::Result::kUndef);
}

// Tonight's rows as the log has them.
history::Run TonightsRun(history::Stamp stamp,
                         std::span<const device_row> rows) {
  history::Run run;
  run.time = stamp;
  for (const device_row& row : rows) {
    history::Row logged;
    logged.result = ResultOf(row.status);
    logged.mac = history::MacFromBytes(row.mac);
    std::memcpy(logged.ip.data(), row.ip, logged.ip.size());
    // The same cleaning as in LogRowLine, so tonight's name has the form that the log's own row
    // has.
    logged.name = NameForLogColumn(row.name);
    run.rows.push_back(std::move(logged));
  }
  return run;
}

// Looks a clock up by MAC alone, so a new name or IP address does not cut it off from its earlier
// runs. Callers have to check for null.
const history::ClockHistory* ClockOf(const history::History& history,
                                     const device_row& row) {
  return history.Find(history::MacFromBytes(row.mac));
}

}  // namespace

std::string BuildRunHistory(files::FileSystem& fs, const std::string& log_path,
                            std::string_view cur_date,
                            std::span<const device_row> rows,
                            history::History& history) {
  const std::optional<history::Stamp> tonight = history::ParseStamp(cur_date);
  std::string failure;
  if (!log_path.empty()) {
    history::LogCounts counts;
    if (!history::LoadHistory(fs, log_path, tonight, history, counts,
                              failure)) {
      // Drops whatever a failed load has left behind, so that no streak is counted from part of a
      // log.
      history = history::History();
    }
  }
  // Has to come after the load, because tonight extends the streaks found there. It also runs when
  // the load failed; a cur_date that does not parse gives the run stamp 0.
  history.Add(TonightsRun(tonight.value_or(0), rows));
  return failure;
}

// Needs a history that already holds tonight: a clock that failed for the first time then has
// failed_runs 1 and gets no note, while one that also failed in the run before has 2 and gets one.
std::string SinceNote(const history::History& history,
                      const device_row& row) {
  const history::ClockHistory* clock = ClockOf(history, row);
  if (clock == nullptr || !IsFailure(row.status) || clock->failed_runs < 2)
    return {};
  return text::Format("(%d ", clock->failed_nights) + kNightsInARowSince +
         history::FormatDate(clock->failing_since) + ")";
}

// cur_date and run_start must name the same moment, once as local time and once in Unix seconds,
// because UnixOf takes their difference as tonight's offset.
LogTimes::LogTimes(local_clock::WallClock& clock, std::string_view cur_date,
                   int64_t run_start)
    : clock_(clock),
      run_stamp_(history::ParseStamp(cur_date).value_or(0)),
      run_start_(run_start) {}

int64_t LogTimes::UnixOf(history::Stamp stamp) const {
  if (stamp == run_stamp_) return run_start_;
  // First with tonight's offset, then with the offset of that moment.
  int64_t guess = stamp - (run_stamp_ - run_start_);
  // For example, tonight's offset is 120 minutes and that of the stamp's day 60: the first guess
  // is stamp - 7200, the first round makes it stamp - 3600, and the second looks the offset up
  // again at that corrected moment and keeps the result if it is still 60.
  for (int round = 0; round < 2; ++round) {
    const int offset =
        local_clock::UtcOffsetMinutes(clock_.LocalCalendar(guess), guess);
    guess = stamp - int64_t{offset} * 60;
  }
  return guess;
}

std::vector<ClockFigures> FiguresOfRows(const history::History& history,
                                        std::span<const device_row> rows,
                                        const LogTimes& times) {
  std::vector<ClockFigures> figures;
  for (const device_row& row : rows) {
    ClockFigures clock;
    std::memcpy(clock.mac, row.mac, sizeof clock.mac);
    // strnlen stops at the end of the array, so a name that fills it without a terminating zero is
    // not read past its end.
    clock.name.assign(row.name, strnlen(row.name, sizeof row.name));
    clock.status = row.status;
    if (const history::ClockHistory* past = ClockOf(history, row)) {
      clock.consecutive_failures = past->failed_runs;
      // Without a known success the field stays unset, and FormatMetricsText then writes no
      // timestamp for this clock.
      if (past->last_success)
        clock.last_success = times.UnixOf(*past->last_success);
    }
    figures.push_back(std::move(clock));
  }
  return figures;
}

}  // namespace tvn::sync
