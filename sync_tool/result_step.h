// result_step.h - the end of a run: the result block on the console with one
// result log line per clock, and the report mail of the clocks that failed.
//
// Main thread, after the engine has stopped: all three are made from one
// snapshot of the table's rows, so the block, the log and the mail always
// tell the same outcome for every clock.
#ifndef TVN_SYNC_TOOL_RESULT_STEP_H
#define TVN_SYNC_TOOL_RESULT_STEP_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "sync_tool/console.h"
#include "sync_tool/device_table.h"
#include "mail/mail.h"
#include "sync_tool/result_log.h"

namespace tvn::sync {

// Prints the result block and writes each row's log line.  A `noexit` of 2
// becomes 1 at the first failing row and 0 when none failed.
void PrintResultBlock(Console& console, std::span<const device_row> rows,
                      std::string_view cur_date, ResultLog& log,
                      int32_t& noexit);

// Room for the report body, in bytes.
inline constexpr std::size_t kReportBodyRoom = 16383;

// A line that follows a failing row's entry in the report (windows-1251,
// without its line end), or empty for none.
using ReportNote = std::function<std::string(const device_row&)>;

// One entry per failing row, in table order, each followed by its note's
// line if it has one, then an empty line and the start time; empty when no
// row failed.  When the entries would not fit the room, the body lists those
// that fit and then a line with the number of failing clocks left out, so
// that every failure is accounted for.
std::string BuildReportBody(std::span<const device_row> rows,
                            std::string_view cur_date,
                            const ReportNote& note = nullptr);

// Subject of the report mail (windows-1251).
extern const char kReportSubject[];

// Hands a report to the mail server: subject, body.
using ReportSender = std::function<mail::MailOutcome(std::string_view subject,
                                                     std::string_view body)>;

// "No mail\n" when no SMTP settings were read; nothing when no row failed;
// otherwise sends the report and prints the server's replies (and the
// sender's failure line, if any).
void MailReport(Console& console, bool mail_wanted,
                std::span<const device_row> rows, std::string_view cur_date,
                const ReportSender& send, const ReportNote& note = nullptr);

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_RESULT_STEP_H
