// html_page.cpp - one page an administrator opens from the state folder or
// a web server serves as it is: nothing on it is fetched or run.
#include "report/html_page.h"

#include "text/forms.h"

namespace tvn::report {
namespace {

using history::Result;

// The grid's geometry in pixels: one column per night, one row per clock.
constexpr int kNameWidth = 240;
// The strip above the first row holds the dates, with their baseline at y = 20 and tick marks from
// 24 to 29. A lower value would push them out of the picture.
constexpr int kHeaderHeight = 30;
// Includes the white line of 1 pixel at the right edge, so 9 pixels of colour remain per night.
constexpr int kCellWidth = 10;
// Two pixels more than kBarHeight, which leaves the gap between one clock's bar and the next.
constexpr int kRowPitch = 12;
constexpr int kBarHeight = 10;
constexpr int kRightMargin = 40;  // room for the last night's date

// CSS class and colour per result; a night without a row stays grey.
struct ResultStyle {
  // The name joins three places: the rule in AppendStyle, the legend's sample and the bars of the
  // grid.
  const char* css_class;
  const char* colour;
  const char* meaning;
};
// StyleOf uses the numeric value of a Result as index, so the rows must stand in the order of that
// enum. With a missing row the array would still compile, but its last entry would hold null
// pointers.
constexpr ResultStyle kStyles[history::kResultCount] = {
    {"ok", "#2e9e4f", "set (OK)"},
    {"ig", "#a9a9a9", "left alone (IGNORE)"},
    {"na", "#d7301f", "no answer (NO_ANSWER)"},
    {"bp", "#f39c12", "bad password (BAD_PASSWORD)"},
    {"ud", "#8e44ad", "undefined error (UNDEF)"},
};
// Used for the legend's sample and for the grid's background, so that both show the same grey.
constexpr const char* kNoRunColour = "#e6e6e6";

// There is no range check; the value must be below history::kResultCount.
const ResultStyle& StyleOf(Result result) { return kStyles[static_cast<int>(result)]; }

std::string Ip(const history::ClockHistory& clock) {
  return text::Format("%u.%u.%u.%u", clock.ip[0], clock.ip[1], clock.ip[2], clock.ip[3]);
}

void AppendStyle(std::string& out) {
  out +=
      "<style>\n"
      "body{font:13px/1.4 \"DejaVu Sans\",Arial,sans-serif;margin:16px;color:#222}\n"
      "h1{font-size:20px;margin:0 0 8px}h2{font-size:16px;margin:20px 0 6px}\n"
      "dl{display:grid;grid-template-columns:max-content auto;gap:2px 12px;margin:0}\n"
      "dt{color:#555}dd{margin:0}\n"
      "table{border-collapse:collapse}th,td{padding:2px 8px;border-bottom:1px solid #ddd;"
      "text-align:left;white-space:nowrap}th{background:#f4f4f4}td.n{text-align:right}\n"
      ".legend span{display:inline-block;margin-right:14px}"
      ".legend i{display:inline-block;width:12px;height:12px;margin-right:4px;"
      "vertical-align:-1px}\n"
      ".scroll{overflow:auto;max-width:100%}\n"
      "svg text{font:11px \"DejaVu Sans\",Arial,sans-serif;fill:#222}\n";
  // Each rule sets the colour twice: fill paints the SVG bars, background the legend's HTML
  // samples. One class thus serves both.
  for (const ResultStyle& style : kStyles) {
    out += text::Format(".%s{fill:%s;background:%s}\n", style.css_class, style.colour,
                        style.colour);
  }
  out += text::Format(".none{background:%s}\n</style>\n", kNoRunColour);
}

void AppendSummary(std::string& out, const Report& report, const std::string& log_path) {
  out += "<dl id=\"summary\">\n<dt>Result log</dt><dd>" + EscapeHtml(log_path) + "</dd>\n";
  // Without a run there are no nights or counts to show, so last_run must be tested before it is
  // dereferenced.
  if (report.last_run) {
    const history::RunSummary& last = *report.last_run;
    out += "<dt>Nights</dt><dd>" + NightDate(report.first_day) + " to " +
           NightDate(report.last_day) + " (" + std::to_string(report.days) + "), " +
           std::to_string(report.period_runs) + " runs</dd>\n<dt>Last run</dt><dd>" +
           history::FormatStamp(last.time) + ":";
    // The index selects the count and its word together, so counts has to be ordered by Result as
    // well.
    for (int i = 0; i < history::kResultCount; ++i) {
      out += (i > 0 ? ", " : " ") + std::to_string(last.counts[static_cast<std::size_t>(i)]) +
             " " + std::string(history::ResultWord(static_cast<Result>(i)));
    }
    if (!last.closed) out += " (no closing line)";
    out += "</dd>\n<dt>Clocks</dt><dd>" + std::to_string(report.clocks.size()) +
           " in these nights, " + std::to_string(report.failing) + " failed</dd>\n";
  } else {
    out += "<dt>Runs</dt><dd>The log holds no run.</dd>\n";
  }
  if (report.counts.damaged_lines > 0) {
    out += "<dt>Damaged lines skipped</dt><dd>" +
           std::to_string(report.counts.damaged_lines) + "</dd>\n";
  }
  out += "</dl>\n";
}

// Takes the first report.failing entries of report.clocks as they stand. The report must therefore
// arrive with the failed clocks in front, worst first; nothing is sorted or filtered here.
void AppendFailingTable(std::string& out, const Report& report) {
  out += "<h2>Clocks that failed, worst first</h2>\n";
  if (report.failing == 0) {
    out += "<p id=\"no-failures\">No clock failed in these nights.</p>\n";
    return;
  }
  out +=
      "<table id=\"failing\">\n<thead><tr><th>Clock</th><th>MAC</th><th>IP</th>"
      "<th>Failed runs in a row</th><th>Nights</th><th>Since</th><th>Last result</th>"
      "<th>Failed / runs</th><th>Last success</th></tr></thead>\n<tbody>\n";
  for (std::size_t i = 0; i < report.failing; ++i) {
    const ClockLine& line = report.clocks[i];
    // figures is followed without a null test, here and in the grid, so each line must point to a
    // history that lives until the page is finished.
    const history::ClockHistory& clock = *line.figures;
    // The name is escaped since it may hold any character. The start of the failure is printed
    // only while failed_runs is above zero, otherwise a dash, and a clock without a recorded
    // success shows "never".
    out += "<tr><td>" + EscapeHtml(line.name) + "</td><td>" + history::MacHex(clock.mac) +
           "</td><td>" + Ip(clock) + "</td><td class=\"n\">" +
           std::to_string(clock.failed_runs) + "</td><td class=\"n\">" +
           std::to_string(clock.failed_nights) + "</td><td>" +
           (clock.failed_runs > 0 ? history::FormatStamp(clock.failing_since) : "-") +
           "</td><td>" + std::string(history::ResultWord(clock.last_result)) +
           "</td><td class=\"n\">" + std::to_string(line.period_failures) + " / " +
           std::to_string(line.period_runs) + "</td><td>" +
           (clock.last_success ? history::FormatStamp(*clock.last_success) : "never") +
           "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n";
}

void AppendLegend(std::string& out) {
  out += "<p class=\"legend\">";
  for (const ResultStyle& style : kStyles) {
    out += text::Format("<span><i class=\"%s\"></i>%s</span>", style.css_class,
                        style.meaning);
  }
  out += "<span><i class=\"none\"></i>no run that night</span></p>\n";
}

// Clocks down, nights across; a clock's nights of one result in a row are
// one bar, and a white line between the columns keeps the nights apart.
void AppendGrid(std::string& out, const Report& report) {
  out += "<h2>Night by night</h2>\n";
  AppendLegend(out);
  const int columns = report.days;
  const int rows = static_cast<int>(report.clocks.size());
  // With 30 nights and 10 clocks the picture is 240 + 300 + 40 = 580 pixels wide and 30 + 120 =
  // 150 high.
  const int width = kNameWidth + columns * kCellWidth + kRightMargin;
  const int height = kHeaderHeight + rows * kRowPitch;
  // Two repeating patterns replace one element per cell: "empty" paints a grey cell, "gaps" a
  // white line in the last pixel column of a cell. Both start at the grid's upper left corner,
  // since tiles counted from 0,0 would not be sure to line up with the cells if the geometry
  // changes. The arguments below must follow the order of the placeholders.
  out += text::Format(
      "<div class=\"scroll\"><svg id=\"grid\" "
      "width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" role=\"img\" "
      "aria-label=\"Results of %d clocks over %d nights\">\n"
      "<defs><pattern id=\"empty\" width=\"%d\" height=\"%d\" patternUnits=\"userSpaceOnUse\" "
      "x=\"%d\" y=\"%d\"><rect width=\"%d\" height=\"%d\" fill=\"%s\"/></pattern>"
      "<pattern id=\"gaps\" width=\"%d\" height=\"%d\" patternUnits=\"userSpaceOnUse\" "
      "x=\"%d\" y=\"%d\"><rect x=\"%d\" width=\"1\" height=\"%d\" fill=\"#fff\"/></pattern>"
      "</defs>\n",
      width, height, width, height, rows, columns, kCellWidth, kRowPitch, kNameWidth,
      kHeaderHeight, kCellWidth - 1, kBarHeight, kNoRunColour, kCellWidth, kRowPitch,
      kNameWidth, kHeaderHeight, kCellWidth - 1, kRowPitch);

  // Dates over every seventh night, counted back from the last one.
  out += "<g id=\"dates\">";
  // With 30 nights the columns 29, 22, 15, 8 and 1 are labelled. Starting from the right makes
  // sure that the latest night has its date.
  for (int column = columns - 1; column >= 0; column -= 7) {
    const int x = kNameWidth + column * kCellWidth;
    out += text::Format(
        "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">%s</text>"
        "<rect x=\"%d\" y=\"%d\" width=\"1\" height=\"5\" fill=\"#888\"/>",
        x + kCellWidth / 2, kHeaderHeight - 10,
        NightDate(report.first_day + column).substr(0, 5).c_str(), x + kCellWidth / 2,
        kHeaderHeight - 6);
  }
  out += "</g>\n";
  // SVG paints in document order, so the grey cells have to come before the bars. A night without
  // a run then needs no element of its own.
  out += text::Format(
      "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"url(#empty)\"/>\n",
      kNameWidth, kHeaderHeight, columns * kCellWidth, rows * kRowPitch);

  out += "<g id=\"names\">";
  for (int row = 0; row < rows; ++row) {
    const ClockLine& line = report.clocks[static_cast<std::size_t>(row)];
    // The y value is the text's baseline, one pixel above the lower edge of the bar: 30 + 0 + 10 -
    // 1 = 39 in the first row. The nested title shows the MAC as a tooltip.
    out += text::Format("<text x=\"%d\" y=\"%d\">", 4,
                        kHeaderHeight + row * kRowPitch + kBarHeight - 1) +
           EscapeHtml(line.name) + "<title>" + history::MacHex(line.figures->mac) +
           "</title></text>";
  }
  out += "</g>\n<g id=\"cells\">\n";
  for (int row = 0; row < rows; ++row) {
    const ClockLine& line = report.clocks[static_cast<std::size_t>(row)];
    // Built once per row, because every bar of the clock begins its tooltip with it.
    const std::string who =
        EscapeHtml(line.name) + " (" + history::MacHex(line.figures->mac) + "): ";
    const int y = kHeaderHeight + row * kRowPitch;
    // The loop has no step of its own; column jumps to end at the bottom. As end is at least
    // column + 1, it always moves on.
    for (int column = 0; column < columns;) {
      const Night night = line.nights[static_cast<std::size_t>(column)];
      // Finds the first column whose result differs, so end lies one past the bar. The nights OK,
      // OK, none, none, OK give a bar of 20 pixels at column 0 and one of 10 at column 4; the
      // empty nights are grouped too, but draw nothing.
      int end = column + 1;
      while (end < columns && line.nights[static_cast<std::size_t>(end)] == night) ++end;
      if (night) {
        // A single night is named by its date alone; a longer bar names its first and last night,
        // the latter at end - 1.
        const std::string nights =
            end - column == 1
                ? NightDate(report.first_day + column)
                : NightDate(report.first_day + column) + " to " +
                      NightDate(report.first_day + end - 1);
        out += text::Format(
                   "<rect class=\"%s\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\">"
                   "<title>",
                   StyleOf(*night).css_class, kNameWidth + column * kCellWidth, y,
                   (end - column) * kCellWidth, kBarHeight) +
               who + nights + " " + std::string(history::ResultWord(*night)) +
               "</title></rect>";
      }
      column = end;
    }
    out += "\n";
  }
  // Drawn last so that the white lines also divide the merged bars. Without pointer-events set to
  // none this rectangle would catch the mouse, and the bars' tooltips would no longer appear.
  out += text::Format(
      "</g>\n<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"url(#gaps)\" "
      "pointer-events=\"none\"/>\n</svg></div>\n",
      kNameWidth, kHeaderHeight, columns * kCellWidth, rows * kRowPitch);
}

}  // namespace

// Works through the input once, character by character, so the ampersands it writes are not
// escaped again. Both kinds of quote are replaced, which lets the result stand inside an attribute
// too. Other bytes, including those of multi-byte UTF-8 characters, pass unchanged.
std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string FormatHtmlPage(const Report& report, const std::string& log_path) {
  std::string out;
  // An estimate to save reallocations, 64096 bytes for 100 clocks; a longer page simply grows past
  // it.
  out.reserve(4096 + report.clocks.size() * 600);
  // Made of fixed words and dates only, with no clock name or path, which is why it goes into the
  // page without EscapeHtml.
  const std::string title =
      report.last_run ? "Clock synchronisation, " + NightDate(report.first_day) + " to " +
                            NightDate(report.last_day)
                      : std::string("Clock synchronisation");
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      // Nothing may be fetched or run, whatever a clock's name holds.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
      title + "</title>\n";
  // The styles have to be inline in the page, because the policy above lets no stylesheet be
  // loaded.
  AppendStyle(out);
  out += "</head>\n<body>\n<h1>" + title + "</h1>\n";
  AppendSummary(out, report, log_path);
  // A log without runs gives a page with the summary alone, which says so; the table and the grid
  // would have no nights to show.
  if (report.last_run) {
    AppendFailingTable(out, report);
    AppendGrid(out, report);
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace tvn::report
