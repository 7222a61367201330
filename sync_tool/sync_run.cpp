// sync_run.cpp - the console tool's main routine.
#include "sync_tool/sync_run.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "device_list/device_list.h"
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
#include "text/forms.h"
#include "tvn.h"

namespace tvn::sync {
namespace {

using namespace std::chrono_literals;

constexpr int kPasses = 5;
constexpr auto kLateAnswers = 2000ms;

struct RunState {
  std::string cur_date;  // the start time, for the console, log and mail
  int32_t noexit = 0;
  ResultLog log;
  bool mail_wanted = false;
  mail::SmtpSettings smtp;
  std::vector<std::string> interfaces;  // iface=: empty, every usable one
  device_table table;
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

void AddDeviceList(Console& console, device_table& table,
                   const std::string& path) {
  const std::string refusal = device_list::ReadDeviceList(
      path, device_list::kConsoleChunk, device_list::kConsoleRowCapacity,
      [&table](const device_list::DeviceListRow& row) {
        device_table_put(table, row.mac, row.name, row.ip,
                         static_cast<uint16_t>(row.password), row.sync);
      });
  if (!refusal.empty()) console.Write("warning: " + refusal + "\n");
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
        AddDeviceList(console, run.table, argument.file);
        break;
      case ArgumentForm::kLog:
        console.Write("ARG: log.\n");
        if (!run.log.Open(argument.file, run.cur_date) &&
            !run.log.refusal().empty())
          console.Write("warning: " + run.log.refusal() + "\n");
        break;
      case ArgumentForm::kSmtp:
        console.Write("ARG: smtp.\n");
        if (mail::ReadSmtpSettings(argument.file, run.smtp, MailWarnings(console)))
          run.mail_wanted = true;
        break;
      case ArgumentForm::kIface: {
        console.Write("ARG: iface.\n");
        // Names add up over repeated iface= arguments.
        for (std::string& name : wire::SplitInterfaceNames(argument.file))
          run.interfaces.push_back(std::move(name));
        break;
      }
    }
  }
}

// Sends one pass: every row not left alone gets the time of sending.  The
// status each row had when the pass reached it goes into `seen`.  Nothing
// is printed meanwhile, so that output (a slow terminal or journal, a lock
// the receiver holds) never holds back a request.  The number of rows sent
// to, or the index of the row whose request failed.
struct PassOutcome {
  int32_t rows_done = 0;
  bool failed = false;
};

PassOutcome SendPass(const device_table& table, SendTime& send_time,
                     std::vector<int32_t>& seen) {
  PassOutcome outcome;
  const int32_t count = static_cast<int32_t>(seen.size());
  for (int32_t index = 0; index < count; ++index) {
    const device_row row = device_table_row(table, index);
    seen[static_cast<std::size_t>(index)] = row.status;
    outcome.rows_done = index;
    if (row.status == kStatusIgnore) continue;
    ethtablo_mac mac;
    std::copy(std::begin(row.mac), std::end(row.mac), mac.bytes);
    if (ethtablo_set_datetime(mac, send_time.Now(), row.password) != ETH_OK) {
      outcome.failed = true;
      return outcome;
    }
  }
  outcome.rows_done = count;
  return outcome;
}

// The pass's "update" lines, one whole line per row, up to the failed row.
void PrintPass(Console& console, const std::vector<int32_t>& seen,
               const PassOutcome& outcome) {
  const int32_t count = static_cast<int32_t>(seen.size());
  std::string lines;
  for (int32_t index = 0; index <= outcome.rows_done && index < count;
       ++index) {
    const int32_t status = seen[static_cast<std::size_t>(index)];
    lines += text::Format("update %d / %d (%d)... ", index, count, status);
    if (index == outcome.rows_done) {
      lines += "fail.\n\r";
    } else {
      lines += status == kStatusIgnore ? "ignore\n" : "Ok.\n\r";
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
// begun; false when a request could not be sent.
bool SendTimeToClocks(Console& console, local_clock::WallClock& clock,
                      RunState& run) {
  std::vector<int32_t> seen(
      static_cast<std::size_t>(device_table_count(run.table)));
  SendTime send_time(clock);
  for (int pass = 0; pass < kPasses; ++pass) {
    console.Flush();
    local_clock::WaitForTurnOfSecond(clock);
    const PassOutcome outcome = SendPass(run.table, send_time, seen);
    PrintPass(console, seen, outcome);
    if (outcome.failed) return false;
  }
  console.Flush();
  clock.SleepFor(kLateAnswers);
  print_unlisted_infos_left_out(console);
  return true;
}

// Every clock is set to the PC's time, right or wrong; say so when the
// system knows nothing keeps it right.
void WarnWhenUnsynchronised(Console& console, local_clock::WallClock& clock) {
  if (clock.Synchronisation() == local_clock::ClockSync::kUnsynchronised)
    console.Write(
        "warning: this PC's clock is not synchronised (no time source keeps "
        "it right); every clock is set to it all the same\n");
}

// Once the engine has stopped no handler runs; the table and the console
// they were bound to may then go away.
void StopEngine() {
  ethtablo_deinit();
  bind_answer_handlers(nullptr, nullptr);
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
  run.cur_date = FormatCurDate(local_clock::ReadLocalTime(clock).calendar);
  console.Write(text::Format("cur_date=%s\n", run.cur_date.c_str()));
  WarnWhenUnsynchronised(console, clock);

  console.SetColour(kColourMagenta);
  HandleArguments(argc, argv, console, run);

  console.SetColour(kColourDarkGrey);
  console.Write("Init... ");
  bind_answer_handlers(&run.table, &console);
  // The engine is linked in, so iface= reaches it directly.
  const int32_t started =
      engine::Start(wire::kLocalPort, nullptr, on_device_info, on_device_answer,
                    run.interfaces);
  if (started != ETH_OK) {
    console.Write("fail.\n\r");
    if (started == ETH_ERR_INTERFACE)
      console.Write(
          text::Format("error: iface=: this PC has no interface \"%s\"\n",
                       engine::FindUnknownInterface(run.interfaces).c_str()));
    else
      console.Write("error: " + wire::ResultText(started) + "\n");
    return kExitFailed;
  }
  console.Write("Ok.\n\r");
  console.Write("Sync time... \n");
  console.Flush();

  if (!SendTimeToClocks(console, clock, run)) {
    StopEngine();
    return kExitFailed;
  }

  PrintResultBlock(console, run.table, run.cur_date, run.log, run.noexit);
  MailReport(console, run.mail_wanted, run.table, run.cur_date,
             [&run, &console](std::string_view subject, std::string_view body) {
               return mail::SendMail(run.smtp, subject, body,
                                     MailWarnings(console));
             });
  mail::ForgetPassword(run.smtp);

  run.log.Close(run.cur_date);
  print_unlisted_infos_left_out(console);
  console.Write("\n\ndone.\n\n");
  console.SetColour(kColourWhite);
  if (run.noexit != 0) {
    console.Write("Press Enter for exit...\n");
    console.WaitForKey();
  }
  StopEngine();
  return kExitDone;
}

}  // namespace tvn::sync
