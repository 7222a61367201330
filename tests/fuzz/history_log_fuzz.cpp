// history_log_fuzz.cpp - any bytes as a result log: read whole and in
// pieces of 1 to 16 bytes into the history and the report, then into the
// text table, JSON and the HTML page.
//
// Checks beyond "no crash": the pieces do not change what is read (runs,
// rows, damaged lines, every clock's figures), the figures hold together
// (a streak's nights never outnumber its runs, recent failures never their
// runs, at most 30), and no name or path turns into markup on the page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "history/history.h"
#include "history/log_reader.h"
#include "report/html_page.h"
#include "report/json_report.h"
#include "report/report_model.h"
#include "report/text_report.h"

namespace {

using namespace tvn::history;

struct Reading {
  History history{5};
  LogCounts counts;
};

void Read(std::string_view log, std::size_t piece, Reading& reading) {
  LogReader reader([&](const Run& run) { reading.history.Add(run); });
  for (std::size_t at = 0; at < log.size(); at += piece) reader.Feed(log.substr(at, piece));
  reader.Finish();
  reading.counts = reader.counts();
}

bool SameFigures(const ClockHistory& a, const ClockHistory& b) {
  return a.name == b.name && a.ip == b.ip && a.last_run == b.last_run &&
         a.last_result == b.last_result && a.last_success == b.last_success &&
         a.failed_runs == b.failed_runs && a.failing_since == b.failing_since &&
         a.failed_nights == b.failed_nights && a.recent_runs == b.recent_runs &&
         a.recent_failures == b.recent_failures;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view log(reinterpret_cast<const char*>(data) + 1, size - 1);

  Reading whole, pieces;
  Read(log, log.size() + 1, whole);
  Read(log, piece, pieces);
  if (whole.counts.runs != pieces.counts.runs || whole.counts.rows != pieces.counts.rows ||
      whole.counts.damaged_lines != pieces.counts.damaged_lines ||
      whole.history.clocks().size() != pieces.history.clocks().size()) {
    __builtin_trap();
  }
  for (const auto& [mac, clock] : whole.history.clocks()) {
    const ClockHistory* other = pieces.history.Find(mac);
    if (other == nullptr || !SameFigures(clock, *other)) __builtin_trap();
    if (clock.failed_nights > clock.failed_runs || clock.recent_failures > clock.recent_runs ||
        clock.recent_runs > kRecentRuns || clock.recent_failures < 0) {
      __builtin_trap();
    }
  }

  tvn::report::ReportBuilder builder(1 + data[0] % 40);
  LogReader reader([&](const Run& run) { builder.Add(run); });
  reader.Feed(log);
  reader.Finish();
  const tvn::report::Report report = builder.Finish(reader.counts());
  const std::string path = "<script>" + std::string(log.substr(0, 8));
  tvn::report::FormatTextReport(report, path);
  tvn::report::FormatJsonReport(report, path);
  const std::string page = tvn::report::FormatHtmlPage(report, path);
  if (page.find("<script") != std::string::npos) __builtin_trap();
  return 0;
}
