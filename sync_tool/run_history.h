// run_history.h - the result log's history as the end of a run uses it: the
// earlier runs of the log that gets tonight's rows, then tonight's rows
// added as a run of their own, so that each clock's streak of failed runs
// and its last success count tonight too.  It feeds the report mail's
// "since when" notes and the metrics.
//
// Main thread, once the engine has stopped.
#ifndef TVN_SYNC_TOOL_RUN_HISTORY_H
#define TVN_SYNC_TOOL_RUN_HISTORY_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "history/history.h"
#include "local_clock/wall_clock.h"
#include "sync_tool/device_table.h"
#include "sync_tool/run_metrics.h"

namespace tvn::sync {

// Reads the log at `log_path` into `history` (an empty path: no log),
// leaving out a run that started at `cur_date` (tonight's, whose rows may
// be in the log already), then adds `rows` as tonight's run.  Empty on
// success, else the sentence that says why the log could not be read; the
// history then holds tonight alone.
std::string BuildRunHistory(files::FileSystem& fs, const std::string& log_path,
                            std::string_view cur_date,
                            std::span<const device_row> rows,
                            history::History& history);

// For a failing row whose clock failed already before tonight, in the
// streak that tonight extends: "(N ночей подряд, с DD.MM.YYYY)" in
// windows-1251, N the streak's distinct nights with tonight's, the date its
// first failed run's; else empty.
std::string SinceNote(const history::History& history, const device_row& row);

// Turns the log's local times into Unix seconds: the run's own start is
// known in both; any other time takes the PC's time zone offset of that
// moment (daylight saving included).
class LogTimes {
 public:
  LogTimes(local_clock::WallClock& clock, std::string_view cur_date,
           int64_t run_start);
  int64_t UnixOf(history::Stamp stamp) const;

 private:
  local_clock::WallClock& clock_;
  history::Stamp run_stamp_ = 0;
  int64_t run_start_ = 0;
};

// Each row's figures for the metrics, from a history that holds tonight.
std::vector<ClockFigures> FiguresOfRows(const history::History& history,
                                        std::span<const device_row> rows,
                                        const LogTimes& times);

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_RUN_HISTORY_H
