// html_page.h - the report as one self-contained HTML page (inline CSS and
// SVG, nothing fetched, no script): the summary, the failing clocks' table
// and a grid of clocks by nights coloured by result.  Pure, any thread.
#ifndef TVN_REPORT_HTML_PAGE_H
#define TVN_REPORT_HTML_PAGE_H

#include <string>
#include <string_view>

#include "report/report_model.h"

namespace tvn::report {

std::string FormatHtmlPage(const Report& report, const std::string& log_path);

// `text` with & < > " ' as character references.
std::string EscapeHtml(std::string_view text);

}  // namespace tvn::report

#endif  // TVN_REPORT_HTML_PAGE_H
