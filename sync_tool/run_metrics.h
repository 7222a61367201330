// run_metrics.h - the run's figures for a monitoring system: the text format
// that a node exporter's textfile collector reads (the run's end, exit code,
// duration and counts per result word, and per clock its result, its
// consecutive failures and its last success), and the file that holds them,
// replaced whole at the end of every run.
//
// Main thread, once the engine has stopped (or failed to start).
#ifndef TVN_SYNC_TOOL_RUN_METRICS_H
#define TVN_SYNC_TOOL_RUN_METRICS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"
#include "sync_tool/device_table.h"

namespace tvn::sync {

// One clock's figures after tonight's run.
struct ClockFigures {
  uint8_t mac[6] = {};
  std::string name;  // windows-1251, as stored
  int32_t status = kStatusNoAnswer;
  // Failed runs in a row, tonight's included; runs that left the clock
  // alone neither extend nor end the streak.
  int64_t consecutive_failures = 0;
  std::optional<int64_t> last_success;  // start of that run, Unix seconds
};

struct RunFigures {
  int64_t end = 0;  // Unix seconds
  int exit_code = 0;
  double duration_seconds = 0;
  // False for a run that ended before it tried any clock: then only the
  // run's end, exit code and duration are written.
  bool clocks_tried = false;
  std::vector<ClockFigures> clocks;  // in table order
};

// A label value as the text format wants it: backslash, double quote and
// line feed escaped, everything else as it is (UTF-8).
std::string EscapeLabelValue(std::string_view utf8);

// The whole file: every series with its # HELP and # TYPE lines, names with
// the tvrn_ prefix, clock names converted from windows-1251 to UTF-8.
std::string FormatMetricsText(const RunFigures& run);

// Replaces the file at `path` by `text` in one step (a temporary file beside
// it, flushed to disk, then renamed over it), so a collector never reads a
// half-written file.  A new file is readable by everyone (the collector runs
// as another user); an existing one keeps its permissions.  Empty on
// success, else the sentence that says why it failed.
std::string WriteMetricsFile(files::FileSystem& fs, const std::string& path,
                             std::string_view text);

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_RUN_METRICS_H
