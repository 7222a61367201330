// report_model.h - what the report shows, gathered from the result log's
// runs: the period (the last N calendar nights up to the log's last run),
// every clock seen in it with its figures and its result night by night,
// the failing ones first.  Memory: the history's clocks and N nights of
// results per clock.  One thread at a time.
#ifndef TVN_REPORT_REPORT_MODEL_H
#define TVN_REPORT_REPORT_MODEL_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "history/history.h"
#include "history/log_reader.h"
#include "history/run.h"

namespace tvn::report {

// A night of a clock in the grid: its combined result, or none when no run
// of that night had a row for it.
using Night = std::optional<history::Result>;

struct ClockLine {
  const history::ClockHistory* figures = nullptr;  // the whole log's view
  std::string name;   // the last name, UTF-8, control bytes as '?'
  int period_failures = 0;  // failed runs within the period
  int period_runs = 0;      // runs within the period that had a row for it
  std::vector<Night> nights;  // oldest first, one per night of the period
};

struct Report {
  int days = 0;
  int64_t first_day = 0;  // the period's nights (days since 1970)
  int64_t last_day = 0;   // the date of the log's last run
  std::optional<history::RunSummary> last_run;  // none: an empty log
  int period_runs = 0;
  history::LogCounts counts;
  // Every clock with a row in the period: the failing ones (a failure in
  // the period) first, worst first, then the rest by name.
  std::vector<ClockLine> clocks;
  std::size_t failing = 0;  // how many of `clocks` come first as failing
};

class ReportBuilder {
 public:
  explicit ReportBuilder(int days) : days_(days) {}
  // Takes the log's runs in order (LogReader's sink).
  void Add(const history::Run& run);
  // Valid while the builder lives (the lines point into its history).
  Report Finish(const history::LogCounts& counts);

 private:
  // One clock's runs of one night.
  struct NightCell {
    history::Result result;  // combined over the night's runs
    int runs = 0;
    int failures = 0;
  };
  struct NightRuns {
    int runs = 0;
    std::unordered_map<history::Mac, NightCell> clocks;
  };

  int days_;
  history::History history_{1};
  int64_t last_day_ = INT64_MIN;
  // The nights of the period so far, older ones dropped as it moves on.
  std::map<int64_t, NightRuns> nights_;
};

// Reads the log at `path` through `builder` into `report`; false with the
// reason in `failure` when it cannot be read.
bool BuildReport(files::FileSystem& fs, const std::string& path,
                 ReportBuilder& builder, Report& report, std::string& failure);

// "YYYY-MM-DDTHH:MM:SS" (local time, as logged), for scripts.
std::string IsoStamp(history::Stamp stamp);
// "DD.MM.YYYY" of a night.
std::string NightDate(int64_t day);

}  // namespace tvn::report

#endif  // TVN_REPORT_REPORT_MODEL_H
