// main.cpp - tvrn_report: what the result log says about the clocks over
// the last nights, as a text table, JSON or a self-contained HTML page.
#include <cstdio>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "report/command_line.h"
#include "report/html_page.h"
#include "report/json_report.h"
#include "report/out_file.h"
#include "report/report_model.h"
#include "report/text_report.h"

namespace {

// The exit codes listed here are the ones main returns, so a change to either needs the other
// changed too.
constexpr const char kUsage[] =
    "Usage: tvrn_report log=FILE [days=N] [format=text|html|json] [out=FILE]\n"
    "\n"
    "Reads the result log of tvrn_control and reports the clocks that failed\n"
    "over the last N nights up to the log's last run, worst first.\n"
    "\n"
    "  log=FILE     the result log to read\n"
    "  days=N       the nights to look at, 1 to 3660 (default 30)\n"
    "  format=F     text (a table, the default), json (for scripts) or html\n"
    "               (one page with a grid of clocks by nights)\n"
    "  out=FILE     write the report to FILE (replaced in one step) instead\n"
    "               of standard output\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "Exit codes: 0 the report was written;\n"
    "            1 the log could not be read, or the out= file not written;\n"
    "            2 a wrong command line.\n";

}  // namespace

// The whole report is formatted in memory before anything is written, so a log that cannot be read
// gives a message on stderr and no partial report. Standard output carries only the report, the
// help or the version, which keeps it fit for a pipe.
int main(int argc, char** argv) {
  using namespace tvn::report;
  // Skips the program name. With argc 0 both ends are argv and the list is empty, where a fixed
  // argv + 1 would start past the end.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  ReportOptions options;
  std::string error;
  switch (ReadCommandLine(arguments, options, error)) {
    case CommandLineOutcome::kHelp:
      std::fputs(kUsage, stdout);
      return 0;
    case CommandLineOutcome::kVersion:
      std::printf("tvrn_report %s\n", TVN_VERSION);
      return 0;
    case CommandLineOutcome::kRefused:
      std::fprintf(stderr, "tvrn_report: %s (see tvrn_report --help)\n", error.c_str());
      return 2;
    case CommandLineOutcome::kRun:
      break;
  }

  tvn::files::FileSystem& fs = tvn::files::NativeFileSystem();
  // Must outlive `report`: the clock lines point into the builder's history, and the formatters
  // below read through those pointers.
  ReportBuilder builder(options.days);
  Report report;
  if (!BuildReport(fs, options.log, builder, report, error)) {
    std::fprintf(stderr, "tvrn_report: %s\n", error.c_str());
    return 1;
  }
  std::string page;
  switch (options.format) {
    case OutputFormat::kText:
      page = FormatTextReport(report, options.log);
      break;
    case OutputFormat::kJson:
      page = FormatJsonReport(report, options.log);
      break;
    case OutputFormat::kHtml:
      page = FormatHtmlPage(report, options.log);
      break;
  }
  if (options.out.empty()) {
    // Output to stdout is buffered, so a full disk may show only at the flush; checking fwrite
    // alone could return 0 for a report that was never fully written.
    if (std::fwrite(page.data(), 1, page.size(), stdout) != page.size() ||
        std::fflush(stdout) != 0) {
      std::fprintf(stderr, "tvrn_report: cannot write the standard output\n");
      return 1;
    }
    return 0;
  }
  // Here `error` is filled by WriteOutFile, and nothing of the report goes to standard output,
  // whether the write succeeds or not.
  if (!WriteOutFile(fs, options.out, page, error)) {
    std::fprintf(stderr, "tvrn_report: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
