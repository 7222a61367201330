// tvrn_report on a year of nightly runs of 1,000 clocks: the time of the
// whole program from the log to its HTML page (and to text and JSON), and
// the page's size.  Opens no socket.
//
//   build/default/bin/report_bench                 the figures
//   build/default/bin/report_bench --write-log FILE CLOCKS NIGHTS
//       writes the generated log only (scripts/render_report.sh uses it
//       for the README's picture)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "history/run.h"
#include "tests/support/child_process.h"
#include "text/cp1251.h"
#include "text/forms.h"

namespace {

using tvn::history::FormatStamp;
using tvn::history::ParseStamp;
using tvn::history::Stamp;

// The same inputs give the same log: a fleet of named clocks, most set
// every night; some fail for days or weeks, some after a password change,
// some are left alone, a few come late or leave; one night has no run and
// one run crashed before its closing line.
std::string FleetLog(int clocks, int nights) {
  static const char* const kPlaces[] = {"Холл", "Склад", "Цех", "Проходная", "Столовая",
                                        "Офис", "Ворота", "Лаборатория", "Гараж", "Актовый зал"};
  std::string log;
  const Stamp first = *ParseStamp("01.01.2026 02:00:00");
  for (int night = 0; night < nights; ++night) {
    if (night == nights - 12) continue;  // the PC was off
    const std::string date = FormatStamp(first + static_cast<Stamp>(night) * 86400 + night % 7);
    log += date + ";SYNC_START;;;;\n";
    for (int clock = 0; clock < clocks; ++clock) {
      if (clock % 97 == 13 && night < nights / 2) continue;  // added later
      if (clock % 89 == 21 && night > nights / 3) continue;  // removed
      const unsigned mix = static_cast<unsigned>(clock) * 2654435761u ^
                           static_cast<unsigned>(night) * 2246822519u;
      const char* word = "OK";
      if (clock % 40 == 3) {
        word = "IGNORE";
      } else if (clock % 23 == 7 && night >= nights - 3 - clock % 17) {
        word = "NO_ANSWER";  // stopped answering some nights ago
      } else if (clock % 61 == 11 && night >= nights / 4) {
        word = "BAD_PASSWORD";  // its password was changed
      } else if (clock % 31 == 5 && night % 9 < 3) {
        word = "NO_ANSWER";  // a bad cable: off and on
      } else if (mix % 2000 < 3) {
        word = mix % 7 == 0 ? "UNDEF" : "NO_ANSWER";
      }
      std::string name;
      tvn::text::Utf8ToCp1251(
          tvn::text::Format("%s %d", kPlaces[clock % 10], clock / 10 + 1), name);
      log += tvn::text::Format("%s;%s;0011%08X;10.%d.%d.%d;", date.c_str(), word,
                               0x22000000u + static_cast<unsigned>(clock), clock / 65536 % 256,
                               clock / 256 % 256, clock % 256) +
             name + ";\n";
    }
    if (night != nights - 30) log += date + ";SYNC_DONE;;;;\n";
  }
  return log;
}

double TimeReport(const std::string& log, const std::string& format, const std::string& out) {
  const auto start = std::chrono::steady_clock::now();
  tvn::testing::ChildProcess child(
      {TVRN_REPORT_PATH, "log=" + log, "days=365", "format=" + format, "out=" + out});
  const std::optional<int> code = child.Wait();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (code != 0) {
    std::fprintf(stderr, "report_bench: tvrn_report format=%s ended with %d\n", format.c_str(),
                 code.value_or(-1));
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--write-log") {
    tvn::testing::WriteFile(argv[2], FleetLog(std::atoi(argv[3]), std::atoi(argv[4])));
    return 0;
  }
  tvn::testing::TemporaryDirectory folder("report_bench");
  const std::string log = folder.PathOf("result.log");
  tvn::testing::WriteFile(log, FleetLog(1000, 365));
  std::printf("report_bench: 1,000 clocks x 365 nights, log %zu KB\n",
              tvn::testing::ReadFile(log).size() >> 10);
  for (const char* format : {"html", "text", "json"}) {
    const std::string out = folder.PathOf(std::string("report.") + format);
    double best = 1e9;
    for (int i = 0; i < 5; ++i) best = std::min(best, TimeReport(log, format, out));
    std::printf("report_bench: format=%s: %.3f s (best of 5), %zu KB\n", format, best,
                tvn::testing::ReadFile(out).size() >> 10);
  }
  return 0;
}
