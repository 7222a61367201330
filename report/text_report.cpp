// text_report.cpp - the failing clocks as a table, worst first.
#include "report/text_report.h"

#include "text/forms.h"

namespace tvn::report {
namespace {

using history::Result;

// Lists every result kind in enum order, zeros included, so the line has the same shape for every
// run.
std::string Counts(const history::RunSummary& run) {
  std::string text;
  for (int i = 0; i < history::kResultCount; ++i) {
    if (!text.empty()) text += ", ";
    text += std::to_string(run.counts[static_cast<std::size_t>(i)]) + " " +
            std::string(history::ResultWord(static_cast<Result>(i)));
  }
  return text;
}

}  // namespace

std::string FormatTextReport(const Report& report, const std::string& log_path) {
  std::string out = "Result log: " + log_path + "\n";
  if (!report.last_run) {
    out += "The log holds no run.\n";
  } else {
    out += "Nights: " + NightDate(report.first_day) + " to " + NightDate(report.last_day) +
           " (" + std::to_string(report.days) + "), " + std::to_string(report.period_runs) +
           " runs\n";
    out += "Last run: " + history::FormatStamp(report.last_run->time) + ": " +
           Counts(*report.last_run) +
           (report.last_run->closed ? "" : " (no closing line)") + "\n";
    out += "Clocks: " + std::to_string(report.clocks.size()) + " in these nights, " +
           std::to_string(report.failing) + " failed\n";
  }
  // Stands before the return for an empty log, so a file with nothing but damaged lines still says
  // why no run was found.
  if (report.counts.damaged_lines > 0) {
    out += "Damaged lines skipped: " + std::to_string(report.counts.damaged_lines) + "\n";
  }
  if (!report.last_run) return out;
  if (report.failing == 0) return out + "\nNo clock failed in these nights.\n";

  out += "\nMAC           IN A ROW  NIGHTS  SINCE                LAST          FAILED   NAME\n";
  for (std::size_t i = 0; i < report.failing; ++i) {
    const ClockLine& line = report.clocks[i];
    const history::ClockHistory& clock = *line.figures;
    // A clock can be in this table for a failure earlier in the period and have succeeded since;
    // with no streak running there is no start to show.
    const std::string since =
        clock.failed_runs > 0 ? history::FormatStamp(clock.failing_since) : "-";
    // Failures over counted runs within the period, such as 3/12. Ignored results are in neither
    // number, as the builder skips them.
    const std::string failed =
        std::to_string(line.period_failures) + "/" + std::to_string(line.period_runs);
    // The widths match the heading above, so change both together; 19 is the length of a full
    // DD.MM.YYYY HH:MM:SS stamp. The name comes last and unpadded because printf widths count
    // bytes, and a UTF-8 name in the middle would push later columns out of line.
    out += text::Format("%-12s  %8d  %6d  %-19s  %-12s  %-7s  %s\n",
                        history::MacHex(clock.mac).c_str(), clock.failed_runs,
                        clock.failed_nights, since.c_str(),
                        std::string(history::ResultWord(clock.last_result)).c_str(),
                        failed.c_str(), line.name.c_str());
  }
  return out;
}

}  // namespace tvn::report
