// text_report.h - the report as a text table for a terminal or a mail: the
// period, the last run's counts and the clocks that failed in the period,
// worst first.  UTF-8.  Pure, any thread.
#ifndef TVN_REPORT_TEXT_REPORT_H
#define TVN_REPORT_TEXT_REPORT_H

#include <string>

#include "report/report_model.h"

namespace tvn::report {

std::string FormatTextReport(const Report& report, const std::string& log_path);

}  // namespace tvn::report

#endif  // TVN_REPORT_TEXT_REPORT_H
