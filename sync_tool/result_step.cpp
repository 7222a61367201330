// result_step.cpp - the result block, the report body and the mail step.
#include "sync_tool/result_step.h"

#include <vector>

#include "sync_tool/name_text.h"
#include "sync_tool/status_words.h"
#include "text/forms.h"

namespace tvn::sync {
namespace {

// Turns the rows of a finished run into the console's result block, the log's row lines and the
// report mail. WordsForStatus supplies the wording for all of them from a row's status, so the
// outputs agree as long as they get the same rows. PrintResultBlock also settles noexit for the
// caller. MailReport relies on BuildReportBody returning an empty string when there is nothing to
// report.
constexpr const char kStars[] =
    "**********************************************************";

// "При синхронизации "
constexpr const char kSyncedAt[] =
    "\xcf\xf0\xe8\x20\xf1\xe8\xed\xf5\xf0\xee\xed\xe8\xe7\xe0\xf6\xe8\xe8\x20";
// "Ещё часов с ошибкой: " - the count of failing clocks left out.
constexpr const char kMoreFailures[] =
    "\xc5\xf9\xb8\x20\xf7\xe0\xf1\xee\xe2\x20\xf1\x20\xee\xf8\xe8\xe1\xea\xee"
    "\xe9\x3a\x20";

// The name as stored (windows-1251), but without control bytes, which
// could forge lines of the report.
std::string ReportEntry(const device_row& row, const char* mail_text) {
  // mail_text must not be null; BuildReportBody skips such rows first. No line end is added here,
  // so a note follows directly on whatever mail_text ends with.
  return "[" + text::MacToStr(row.mac) + "] \"" +
         NameWithoutControlBytes(row.name) + "\" - " + mail_text;
}

}  // namespace

// "Статус синхронизации часов."
const char kReportSubject[] =
    "\xd1\xf2\xe0\xf2\xf3\xf1\x20\xf1\xe8\xed\xf5\xf0\xee\xed\xe8\xe7\xe0\xf6"
    "\xe8\xe8\x20\xf7\xe0\xf1\xee\xe2\x2e";

void PrintResultBlock(Console& console, std::span<const device_row> rows,
                      std::string_view cur_date, ResultLog& log,
                      int32_t& noexit) {
  console.SetColour(kColourWhite);
  console.Write(std::string("\n\n") + kStars + "\n*  Result\n" + kStars +
                "\n\n");
  for (const device_row& row : rows) {
    const StatusWords words = WordsForStatus(row.status);
    console.SetColour(kColourWhite);
    console.Write(text::MacToStr(row.mac) + " - ");
    console.Write(text::IpToStr(row.ip) + " - ");
    console.WriteName(row.name);
    console.Write(" -> ");
    console.SetColour(words.console_colour);
    console.Write(words.console_word);
    // Only a 2 is rewritten. With rows ok, failed, failed it becomes 1 at the second row, the
    // third no longer matches, and the test after the loop leaves it alone.
    if (IsFailure(row.status) && noexit == 2) noexit = 1;
    console.SetColour(kColourWhite);
    log.Write(LogRowLine(cur_date, row));
  }
  console.Write(std::string("\n") + kStars + "\n*  end.\n" + kStars + "\n\n");
  // Still 2 here means that no row failed, which includes an empty table.
  if (noexit == 2) noexit = 0;
  console.SetColour(kColourDarkGrey);
}

std::string BuildReportBody(std::span<const device_row> rows,
                            std::string_view cur_date,
                            const ReportNote& note) {
  std::vector<std::string> entries;
  for (const device_row& row : rows) {
    const char* mail_text = WordsForStatus(row.status).mail_text;
    if (mail_text == nullptr) continue;
    std::string entry = ReportEntry(row, mail_text);
    if (note) {
      const std::string line = note(row);
      if (!line.empty()) entry += line + "\n";
    }
    entries.push_back(std::move(entry));
  }
  // Without this return the closing line alone would make a body, and MailReport would send a mail
  // after a run without failures.
  if (entries.empty()) return {};

  const std::string closing =
      std::string("\n") + kSyncedAt + std::string(cur_date);
  std::size_t all = closing.size();
  for (const std::string& entry : entries) all += entry.size();

  std::string body;
  if (all <= kReportBodyRoom) {
    for (const std::string& entry : entries) body += entry;
  } else {
    // Keep room for the count line at its longest.
    const std::size_t count_line_room = sizeof kMoreFailures - 1 + 11 + 1;
    // The count line may take 21 + 11 + 1 = 33 bytes. With a 19-byte cur_date the closing is 38
    // bytes, which leaves 16383 - 33 - 38 = 16312 bytes for entries.
    std::size_t listed = 0;
    while (listed < entries.size() && body.size() + entries[listed].size() +
                                              count_line_room +
                                              closing.size() <=
                                          kReportBodyRoom) {
      body += entries[listed];
      ++listed;
    }
    // The loop stops at the first entry that does not fit and tries no shorter one after it, so
    // the listed entries are the first ones in table order and the difference is exactly the
    // number left out.
    body += kMoreFailures + std::to_string(entries.size() - listed) + "\n";
  }
  return body + closing;
}

void MailReport(Console& console, bool mail_wanted,
                std::span<const device_row> rows, std::string_view cur_date,
                const ReportSender& send, const ReportNote& note) {
  if (!mail_wanted) {
    console.Write("No mail\n");
    return;
  }
  const std::string body = BuildReportBody(rows, cur_date, note);
  if (body.empty()) return;
  const mail::MailOutcome outcome = send(kReportSubject, body);
  console.Write(text::Format("smtp_result=%s\n", outcome.result_text.c_str()));
  if (!outcome.failure.empty()) console.Write(outcome.failure + "\n");
}

}  // namespace tvn::sync
