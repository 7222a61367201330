// command_line.h - tvrn_report's arguments: log=FILE [days=N]
// [format=text|html|json] [out=FILE], --help, --version.  Pure; main thread.
#ifndef TVN_REPORT_COMMAND_LINE_H
#define TVN_REPORT_COMMAND_LINE_H

#include <string>
#include <vector>

namespace tvn::report {

enum class OutputFormat { kText, kHtml, kJson };

inline constexpr int kDefaultDays = 30;
inline constexpr int kMostDays = 3660;

struct ReportOptions {
  std::string log;
  int days = kDefaultDays;
  OutputFormat format = OutputFormat::kText;
  std::string out;  // empty: standard output
};

enum class CommandLineOutcome { kRun, kHelp, kVersion, kRefused };

// Reads the arguments (without the program's name).  A form given again
// replaces the earlier value.  kRefused with the reason in `error` for an
// unknown argument, a value out of range or a missing log=.
CommandLineOutcome ReadCommandLine(const std::vector<std::string>& arguments,
                                   ReportOptions& options, std::string& error);

}  // namespace tvn::report

#endif  // TVN_REPORT_COMMAND_LINE_H
