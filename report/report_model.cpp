// report_model.cpp - the period's nights and the clocks' order.
#include "report/report_model.h"

#include <algorithm>
#include <tuple>

#include "text/terminal_text.h"

namespace tvn::report {

using history::Result;

// Every run goes into the whole-log history, but only runs inside the period reach the night
// cells. The period's end moves forward as later dates arrive, so nights are dropped along the
// way.
void ReportBuilder::Add(const history::Run& run) {
  history_.Add(run);
  const int64_t day = history::DayOf(run.time);
  // The first run replaces the INT64_MIN start value, which must happen before the subtraction
  // below. Taking the maximum keeps a run with an earlier date from moving the period back.
  last_day_ = std::max(last_day_, day);
  // Both ends are included: with 30 days and last day 100 the period is 71 to 100.
  const int64_t first_day = last_day_ - days_ + 1;
  if (day < first_day) return;
  nights_.erase(nights_.begin(), nights_.lower_bound(first_day));

  NightRuns& night = nights_[day];
  ++night.runs;
  // A clock listed twice in one run counts once, as in the history.
  std::unordered_map<history::Mac, Result> of_run;
  for (const history::Row& row : run.rows) {
    const auto [slot, is_new] = of_run.try_emplace(row.mac, row.result);
    if (!is_new) slot->second = history::Combine(slot->second, row.result);
  }
  // Rows were merged per clock first, so a run adds at most one to a cell's runs and failures,
  // however many rows it had for that clock.
  for (const auto& [mac, result] : of_run) {
    const auto [slot, is_new] = night.clocks.try_emplace(mac, NightCell{result});
    NightCell& cell = slot->second;
    if (!is_new) cell.result = history::Combine(cell.result, result);
    // An ignored result still takes part in the night's combined result above, but counts neither
    // as a run nor as a failure.
    if (result == Result::kIgnore) continue;
    ++cell.runs;
    if (history::IsFailure(result)) ++cell.failures;
  }
}

Report ReportBuilder::Finish(const history::LogCounts& counts) {
  Report report;
  report.days = days_;
  report.counts = counts;
  // Without a run last_day_ is still INT64_MIN and the period's start cannot be computed; the
  // empty last_run tells the formatters so.
  if (history_.runs().empty()) return report;
  report.last_run = history_.runs().back();
  report.last_day = last_day_;
  report.first_day = last_day_ - days_ + 1;
  nights_.erase(nights_.begin(), nights_.lower_bound(report.first_day));

  // Holds indexes rather than pointers, because push_back may move the lines.
  std::unordered_map<history::Mac, std::size_t> line_of;
  for (const auto& [day, night] : nights_) {
    report.period_runs += night.runs;
    const std::size_t column = static_cast<std::size_t>(day - report.first_day);
    for (const auto& [mac, cell] : night.clocks) {
      const auto [slot, is_new] = line_of.try_emplace(mac, report.clocks.size());
      if (is_new) {
        ClockLine line;
        line.figures = history_.Find(mac);
        line.name = text::Cp1251ToTerminal(line.figures->name, "UTF-8");
        // Starts every night as empty, so nights without a row for this clock stay that way and
        // all lines have the same width.
        line.nights.resize(static_cast<std::size_t>(days_));
        report.clocks.push_back(std::move(line));
      }
      ClockLine& line = report.clocks[slot->second];
      line.nights[column] = cell.result;
      line.period_runs += cell.runs;
      line.period_failures += cell.failures;
    }
  }

  const auto failing = [](const ClockLine& line) { return line.period_failures > 0; };
  std::sort(report.clocks.begin(), report.clocks.end(),
            [&](const ClockLine& a, const ClockLine& b) {
              if (failing(a) != failing(b)) return failing(a);
              if (failing(a)) {
                // Worst first: the longest streak, then the most failures,
                // then the oldest streak.
                const auto rank = [](const ClockLine& l) {
                  // The first two are negated so that an ascending comparison puts larger ones
                  // first: streaks of 5 and 2 rank as -5 and -2. Start times stay positive, so of
                  // two equal streaks the older leads.
                  return std::make_tuple(-l.figures->failed_runs, -l.period_failures,
                                         l.figures->failed_runs > 0 ? l.figures->failing_since : 0);
                };
                if (rank(a) != rank(b)) return rank(a) < rank(b);
              }
              // The lines were gathered from unordered maps; the MAC as last key gives clocks of
              // the same name a fixed order, so the same log yields the same report.
              return std::tie(a.name, a.figures->mac) < std::tie(b.name, b.figures->mac);
            });
  report.failing = static_cast<std::size_t>(
      std::count_if(report.clocks.begin(), report.clocks.end(), failing));
  return report;
}

bool BuildReport(files::FileSystem& fs, const std::string& path,
                 ReportBuilder& builder, Report& report, std::string& failure) {
  history::LogReader reader([&](const history::Run& run) { builder.Add(run); });
  // On failure `report` is left as it was, and Finish is not called.
  if (!history::ReadLogFile(fs, path, reader, failure)) return false;
  report = builder.Finish(reader.counts());
  return true;
}

std::string IsoStamp(history::Stamp stamp) {
  // Cuts by fixed positions: 05.03.2024 21:30:00 becomes 2024-03-05T21:30:00. The JSON report
  // relies on the date being the first ten characters.
  const std::string text = history::FormatStamp(stamp);  // DD.MM.YYYY HH:MM:SS
  return text.substr(6, 4) + "-" + text.substr(3, 2) + "-" + text.substr(0, 2) + "T" +
         text.substr(11);
}

std::string NightDate(int64_t day) { return history::FormatDate(day * 86400); }

}  // namespace tvn::report
