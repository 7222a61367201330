// sync_run.cpp - the console tool's main routine.
#include "sync_tool/sync_run.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

#include "device_list/device_list.h"
#include "files/noting_file_system.h"
#include "local_clock/second_turn.h"
#include "mail/mail.h"
#include "protocol/engine.h"
#include "protocol/interface_choice.h"
#include "protocol/result_code.h"
#include "protocol/wire.h"
#include "sync_tool/answer_handlers.h"
#include "sync_tool/command_line.h"
#include "sync_tool/device_table.h"
#include "sync_tool/result_log.h"
#include "sync_tool/result_step.h"
#include "sync_tool/run_history.h"
#include "sync_tool/run_metrics.h"
#include "text/forms.h"
#include "tvn.h"

namespace tvn::sync {
namespace {

using namespace std::chrono_literals;

constexpr int kPasses = 5;
constexpr auto kLateAnswers = 2000ms;

struct RunState {
  std::string cur_date;  // the start time, for the console, log and mail
  int64_t start_seconds = 0;     // the same, Unix seconds
  int64_t start_monotonic = 0;   // the same on the monotonic clock
  int32_t noexit = 0;
  // log= files in the order given, opened once the engine has started, so
  // that a run that cannot start writes nothing into a log another run is
  // writing.
  std::vector<std::string> log_paths;
  ResultLog log;
  bool mail_wanted = false;
  mail::SmtpSettings smtp;
  std::vector<std::string> interfaces;  // iface=: empty, every usable one
  std::string metrics_path;  // metrics=: the last one counts; empty, none
  device_table table;
  // Set by anything that made the run incomplete (an input that could not
  // be read, a log that could not be written, a request that could not be
  // sent): the run still ends, with kExitIncomplete.
  bool incomplete = false;
};

uint32_t DeviceTimeOf(const std::tm& local) {
  return wire::DeviceTimeFromLocal(local.tm_year + 1900, local.tm_mon + 1,
                                   local.tm_mday, local.tm_hour, local.tm_min,
                                   local.tm_sec);
}

// The PC's local time as a request carries it, read afresh for every
// request.  The calendar is worked out once per second of the clock: the
// same second always gives the same local time, so a step or a change of
// daylight saving shows in the next reading all the same.
class SendTime {
 public:
  explicit SendTime(local_clock::WallClock& clock) : clock_(clock) {}

  uint32_t Now() {
    const local_clock::WallReading now = clock_.Now();
    if (now.seconds != seconds_ || !known_) {
      seconds_ = now.seconds;
      device_time_ = DeviceTimeOf(clock_.LocalCalendar(now.seconds));
      known_ = true;
    }
    return device_time_;
  }

 private:
  local_clock::WallClock& clock_;
  bool known_ = false;
  int64_t seconds_ = 0;
  uint32_t device_time_ = 0;
};

void Warn(Console& console, const std::string& text) {
  console.Write("warning: " + text + "\n");
}

std::string CannotRead(const std::string& path, const std::string& reason) {
  return "cannot read \"" + path + "\": " + reason;
}

// Reads one config= file into the table; false when it could not be read
// (whatever rows it gave before a failed read stay).
bool AddDeviceList(Console& console, device_table& table,
                   const std::string& path) {
  files::NotingFileSystem fs(files::NativeFileSystem());
  int64_t rows = 0;
  const std::string refusal = device_list::ReadDeviceList(
      fs, path, device_list::kConsoleChunk, device_list::kConsoleRowCapacity,
      [&table, &rows](const device_list::DeviceListRow& row) {
        device_table_put(table, row.mac, row.name, row.ip,
                         static_cast<uint16_t>(row.password), row.sync);
        ++rows;
      });
  if (!refusal.empty()) {
    Warn(console, refusal);
    return false;
  }
  if (!fs.failure().empty()) {
    Warn(console, CannotRead(path, fs.failure()));
    return false;
  }
  if (rows == 0) Warn(console, "\"" + path + "\" lists no clock");
  return true;
}

// Settings that set nothing at all (empty, or blank lines and comments:
// the service's stand-in when no SMTP settings were installed) mean "no
// mail", not a mail to nowhere.
bool SetsNothing(const mail::SmtpSettings& settings) {
  const mail::SmtpSettings defaults;
  return settings.server.empty() && settings.port == defaults.port &&
         settings.login.empty() && settings.password.empty() &&
         settings.from.empty() && settings.to.empty() &&
         settings.tls == defaults.tls && settings.ca_file.empty();
}

// Reads one smtp= file; false when it could not be read, so no mail can go.
bool ReadSmtpFile(Console& console, RunState& run, const std::string& path,
                  const mail::MailWarningSink& warn) {
  files::NotingFileSystem fs(files::NativeFileSystem());
  const bool read = mail::ReadSmtpSettings(fs, path, run.smtp, warn);
  // A refused file was named by the reader's own warning.
  if (!fs.failure().empty()) Warn(console, CannotRead(path, fs.failure()));
  return read && fs.failure().empty();
}

// The mail code's warnings go to the console, in order with the rest.
mail::MailWarningSink MailWarnings(Console& console) {
  return [&console](std::string_view text) {
    console.Write("warning: " + std::string(text) + "\n");
  };
}

void HandleArguments(int argc, const char* const* argv, Console& console,
                     RunState& run) {
  for (int i = 0; i < argc; ++i) {
    const Argument argument = ClassifyArgument(argv[i]);
    switch (argument.form) {
      case ArgumentForm::kNone:
        break;
      case ArgumentForm::kNoexit:
        console.Write("ARG: noexit.\n");
        run.noexit = argument.number;
        break;
      case ArgumentForm::kConfig:
        console.Write("ARG: config.\n");
        if (!AddDeviceList(console, run.table, argument.file))
          run.incomplete = true;
        break;
      case ArgumentForm::kLog:
        console.Write("ARG: log.\n");
        run.log_paths.push_back(argument.file);
        break;
      case ArgumentForm::kSmtp:
        console.Write("ARG: smtp.\n");
        if (ReadSmtpFile(console, run, argument.file, MailWarnings(console)))
          run.mail_wanted = !SetsNothing(run.smtp);
        else
          run.incomplete = true;
        break;
      case ArgumentForm::kIface: {
        console.Write("ARG: iface.\n");
        // Names add up over repeated iface= arguments.
        for (std::string& name : wire::SplitInterfaceNames(argument.file))
          run.interfaces.push_back(std::move(name));
        break;
      }
      case ArgumentForm::kMetrics:
        console.Write("ARG: metrics.\n");
        run.metrics_path = argument.file;
        break;
    }
  }
}

// Sends one clock the time; a send that throws (no memory for the
// interface list) is one that failed.
int32_t SendTimeTo(const ethtablo_mac& mac, uint32_t time, uint16_t password) {
  try {
    return engine::SendSetDatetime(mac, time, password);
  } catch (const std::exception&) {
    return ETH_ERR_SEND;
  }
}

// What one pass did to each row: the status the row had when the pass
// reached it, and whether its request could not be sent.
struct PassRow {
  int32_t status = kStatusNoAnswer;
  bool unsent = false;
};

// Sends one pass: every row not left alone gets the time of sending.  A
// request that cannot be sent (the interface went away mid-run) leaves its
// clock as one that did not answer, and the pass goes on with the rest.
// Nothing is printed meanwhile, so that output (a slow terminal or journal,
// a lock the receiver holds) never holds back a request.  The number of
// requests that could not be sent.
int64_t SendPass(const device_table& table, SendTime& send_time,
                 std::vector<PassRow>& rows) {
  int64_t unsent = 0;
  const int32_t count = static_cast<int32_t>(rows.size());
  for (int32_t index = 0; index < count; ++index) {
    const device_row row = device_table_row(table, index);
    PassRow& pass_row = rows[static_cast<std::size_t>(index)];
    pass_row.status = row.status;
    pass_row.unsent = false;
    if (row.status == kStatusIgnore) continue;
    ethtablo_mac mac;
    std::copy(std::begin(row.mac), std::end(row.mac), mac.bytes);
    if (SendTimeTo(mac, send_time.Now(), row.password) != ETH_OK) {
      pass_row.unsent = true;
      ++unsent;
    }
  }
  return unsent;
}

// The pass's "update" lines, one whole line per row.
void PrintPass(Console& console, const std::vector<PassRow>& rows) {
  const int32_t count = static_cast<int32_t>(rows.size());
  std::string lines;
  for (int32_t index = 0; index < count; ++index) {
    const PassRow& row = rows[static_cast<std::size_t>(index)];
    lines += text::Format("update %d / %d (%d)... ", index, count, row.status);
    if (row.unsent) {
      lines += "fail.\n\r";
    } else {
      lines += row.status == kStatusIgnore ? "ignore\n" : "Ok.\n\r";
    }
    // Handed on in pieces, so that answers' lines are not held back long.
    if (lines.size() >= 16384) {
      console.Write(lines);
      lines.clear();
    }
  }
  console.Write(lines);
}

// Five passes over the table, each right after a turn of the PC's clock's
// second, so that every request of a pass carries the second that has just
// begun; the number of requests that could not be sent.
int64_t SendTimeToClocks(Console& console, local_clock::WallClock& clock,
                         RunState& run, AnswerContext& answers) {
  std::vector<PassRow> rows(
      static_cast<std::size_t>(device_table_count(run.table)));
  SendTime send_time(clock);
  int64_t unsent = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    console.Flush();
    local_clock::WaitForTurnOfSecond(clock);
    unsent += SendPass(run.table, send_time, rows);
    PrintPass(console, rows);
  }
  console.Flush();
  clock.SleepFor(kLateAnswers);
  answers.PrintUnlistedLeftOut();
  return unsent;
}

// Opens the log= files in the order given, once the engine has started.
void OpenLogs(Console& console, RunState& run) {
  for (const std::string& path : run.log_paths) {
    if (run.log.Open(path, run.cur_date)) continue;
    Warn(console, run.log.open_failure());
    run.incomplete = true;
  }
}

// Every clock is set to the PC's time, right or wrong; say so when the
// system knows nothing keeps it right.
void WarnWhenUnsynchronised(Console& console, local_clock::WallClock& clock) {
  if (clock.Synchronisation() == local_clock::ClockSync::kUnsynchronised)
    console.Write(
        "warning: this PC's clock is not synchronised (no time source keeps "
        "it right); every clock is set to it all the same\n");
}

// Writes the metrics file, if metrics= named one, for a run that ends with
// `exit_code`; `clocks` are the figures of the rows tried, null when the run
// ended before trying any clock.  The exit code to end with: a file that
// cannot be written makes a complete run incomplete.
int WriteMetrics(Console& console, local_clock::WallClock& clock,
                 const RunState& run, int exit_code,
                 std::vector<ClockFigures>* clocks) {
  if (run.metrics_path.empty()) return exit_code;
  RunFigures figures;
  figures.end = clock.Now().seconds;
  figures.exit_code = exit_code;
  figures.duration_seconds =
      static_cast<double>(clock.MonotonicNanoseconds() - run.start_monotonic) /
      1e9;
  if (clocks != nullptr) {
    figures.clocks_tried = true;
    figures.clocks = std::move(*clocks);
  }
  const std::string failure = WriteMetricsFile(
      files::NativeFileSystem(), run.metrics_path, FormatMetricsText(figures));
  if (failure.empty()) return exit_code;
  Warn(console, failure);
  return exit_code == kExitDone ? kExitIncomplete : exit_code;
}

}  // namespace

std::string FormatCurDate(const std::tm& local) {
  return text::Format("%02d.%02d.%04d %02d:%02d:%02d", local.tm_mday,
                      local.tm_mon + 1, local.tm_year + 1900, local.tm_hour,
                      local.tm_min, local.tm_sec);
}

int RunSyncTool(int argc, const char* const* argv, Console& console,
                local_clock::WallClock& clock) {
  RunState run;
  run.start_monotonic = clock.MonotonicNanoseconds();
  const local_clock::LocalTime start = local_clock::ReadLocalTime(clock);
  run.start_seconds = start.wall.seconds;
  run.cur_date = FormatCurDate(start.calendar);
  console.Write(text::Format("cur_date=%s\n", run.cur_date.c_str()));
  WarnWhenUnsynchronised(console, clock);

  console.SetColour(kColourMagenta);
  HandleArguments(argc, argv, console, run);

  console.SetColour(kColourDarkGrey);
  console.Write("Init... ");
  // The handlers' table and console; it outlives the engine.
  AnswerContext answers(run.table, console);
  // The engine is linked in and driven through its own calls, so iface=
  // reaches it directly.
  const int32_t started =
      engine::Start(wire::kLocalPort, &answers, on_device_info,
                    on_device_answer, run.interfaces);
  if (started != ETH_OK) {
    console.Write("fail.\n\r");
    if (started == ETH_ERR_INTERFACE)
      console.Write(
          text::Format("error: iface=: this PC has no interface \"%s\"\n",
                       engine::FindUnknownInterface(run.interfaces).c_str()));
    else
      console.Write("error: " + wire::ResultText(started) + "\n");
    return WriteMetrics(console, clock, run, kExitFailed, nullptr);
  }
  console.Write("Ok.\n\r");
  OpenLogs(console, run);
  console.Write("Sync time... \n");
  console.Flush();

  const int64_t unsent = SendTimeToClocks(console, clock, run, answers);
  if (unsent > 0) {
    Warn(console, text::Format("%lld requests could not be sent; their clocks "
                               "count as not answering",
                               static_cast<long long>(unsent)));
    run.incomplete = true;
  }

  // Once the engine has stopped no handler runs: one snapshot of the rows
  // feeds the result block, the log and the mail, so that all three tell
  // the same outcome, and `answers` may go.
  engine::Stop();
  const std::vector<device_row> results = device_table_snapshot(run.table);
  // What the log that gets tonight's rows says of each clock, with tonight
  // added: the mail's "since when" and the metrics.
  history::History history;
  const std::string history_failure = BuildRunHistory(
      files::NativeFileSystem(), run.log.is_open() ? run.log_paths.back() : "",
      run.cur_date, results, history);
  if (!history_failure.empty()) {
    Warn(console, history_failure);
    run.incomplete = true;
  }
  PrintResultBlock(console, results, run.cur_date, run.log, run.noexit);
  MailReport(
      console, run.mail_wanted, results, run.cur_date,
      [&run, &console](std::string_view subject, std::string_view body) {
        return mail::SendMail(run.smtp, subject, body, MailWarnings(console));
      },
      [&history](const device_row& row) { return SinceNote(history, row); });
  mail::ForgetPassword(run.smtp);

  run.log.Close(run.cur_date);
  if (!run.log.write_failure().empty()) {
    Warn(console, run.log.write_failure());
    run.incomplete = true;
  }
  answers.PrintUnlistedLeftOut();
  std::vector<ClockFigures> clocks = FiguresOfRows(
      history, results, LogTimes(clock, run.cur_date, run.start_seconds));
  const int exit_code =
      WriteMetrics(console, clock, run,
                   run.incomplete ? kExitIncomplete : kExitDone, &clocks);
  console.Write("\n\ndone.\n\n");
  console.SetColour(kColourWhite);
  if (run.noexit != 0) {
    console.Write("Press Enter for exit...\n");
    console.WaitForKey();
  }
  return exit_code;
}

}  // namespace tvn::sync
