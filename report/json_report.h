// json_report.h - the report as one JSON object for scripts: the period,
// the last run's counts and the clocks that failed in the period, worst
// first, each with its nights.  Pure, any thread.
#ifndef TVN_REPORT_JSON_REPORT_H
#define TVN_REPORT_JSON_REPORT_H

#include <string>
#include <string_view>

#include "report/report_model.h"

namespace tvn::report {

std::string FormatJsonReport(const Report& report, const std::string& log_path);

// `text` as a JSON string, quotes included; bytes that are not valid
// UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

}  // namespace tvn::report

#endif  // TVN_REPORT_JSON_REPORT_H
