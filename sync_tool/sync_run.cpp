// sync_run.cpp - the console tool's main routine.
#include "sync_tool/sync_run.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "sync_tool/answer_handlers.h"
#include "sync_tool/command_line.h"
#include "device_list/device_list.h"
#include "sync_tool/device_table.h"
#include "mail/mail.h"
#include "sync_tool/result_log.h"
#include "sync_tool/result_step.h"
#include "tvn.h"
#include "protocol/wire.h"

namespace tvn::sync {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kLocalPort = 5002;
constexpr int kPasses = 5;
constexpr auto kAfterEachPass = 200ms;
constexpr auto kLateAnswers = 2000ms;

struct RunState {
  std::string cur_date;
  uint32_t time_to_send = 0;
  int32_t noexit = 0;
  ResultLog log;
  bool mail_wanted = false;
  mail::SmtpSettings smtp;
  device_table table;
};

void ReadLocalTime(RunState& run) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  run.cur_date = FormatCurDate(local);
  run.time_to_send = wire::DeviceTimeFromLocal(
      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
      local.tm_min, local.tm_sec);
}

void AddDeviceList(device_table& table, const std::string& path) {
  device_list::ReadDeviceList(
      path, device_list::kConsoleChunk, device_list::kConsoleRowCapacity,
      [&table](const device_list::DeviceListRow& row) {
        device_table_put(table, row.mac, row.name, row.ip,
                         static_cast<uint16_t>(row.password), row.sync);
      });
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
        AddDeviceList(run.table, argument.file);
        break;
      case ArgumentForm::kLog:
        console.Write("ARG: log.\n");
        run.log.Open(argument.file, run.cur_date);
        break;
      case ArgumentForm::kSmtp:
        console.Write("ARG: smtp.\n");
        if (mail::ReadSmtpSettings(argument.file, run.smtp, MailWarnings(console)))
          run.mail_wanted = true;
        break;
    }
  }
}

// Five passes over the table; false when a request could not be sent.
bool SendTimeToClocks(Console& console, RunState& run) {
  const int32_t count = device_table_count(run.table);
  for (int pass = 0; pass < kPasses; ++pass) {
    for (int32_t index = 0; index < count; ++index) {
      const device_row row = device_table_row(run.table, index);
      // Each line goes out whole, after its send: an answer's line cannot
      // split it, and the receiver never waits for a send.
      const std::string update =
          Format("update %d / %d (%d)... ", index, count, row.status);
      if (row.status == kStatusIgnore) {
        console.Write(update + "ignore\n");
        continue;
      }
      ethtablo_mac mac;
      std::copy(std::begin(row.mac), std::end(row.mac), mac.bytes);
      if (ethtablo_set_datetime(mac, run.time_to_send, row.password) !=
          ETH_OK) {
        console.Write(update + "fail.\n\r");
        return false;
      }
      console.Write(update + "Ok.\n\r");
    }
    console.Flush();
    std::this_thread::sleep_for(kAfterEachPass);
  }
  console.Flush();
  std::this_thread::sleep_for(kLateAnswers);
  return true;
}

// Once the engine has stopped no handler runs; the table and the console
// they were bound to may then go away.
void StopEngine() {
  ethtablo_deinit();
  bind_answer_handlers(nullptr, nullptr);
}

}  // namespace

std::string FormatCurDate(const std::tm& local) {
  return Format("%02d.%02d.%04d %02d:%02d:%02d", local.tm_mday,
                local.tm_mon + 1, local.tm_year + 1900, local.tm_hour,
                local.tm_min, local.tm_sec);
}

int RunSyncTool(int argc, const char* const* argv, Console& console) {
  RunState run;
  ReadLocalTime(run);
  console.Write(Format("cur_date=%s\n", run.cur_date.c_str()));

  console.SetColour(kColourMagenta);
  HandleArguments(argc, argv, console, run);

  console.SetColour(kColourDarkGrey);
  console.Write("Init... ");
  bind_answer_handlers(&run.table, &console);
  if (ethtablo_init(kLocalPort, nullptr, on_device_info, on_device_answer) !=
      ETH_OK) {
    console.Write("fail.\n\r");
    return kExitFailed;
  }
  console.Write("Ok.\n\r");
  console.Write("Sync time... \n");
  console.Flush();

  if (!SendTimeToClocks(console, run)) {
    StopEngine();
    return kExitFailed;
  }

  PrintResultBlock(console, run.table, run.cur_date, run.log, run.noexit);
  MailReport(console, run.mail_wanted, run.table, run.cur_date,
             [&run, &console](std::string_view helo, std::string_view subject,
                              std::string_view body) {
               return mail::SendMail(run.smtp, helo, subject, body,
                               MailWarnings(console));
             });

  run.log.Close(run.cur_date);
  console.Write("\n\ndone.\n\n\r");
  console.SetColour(kColourWhite);
  if (run.noexit != 0) {
    console.Write("Press Enter for exit...\n");
    console.WaitForKey();
  }
  StopEngine();
  return kExitDone;
}

}  // namespace tvn::sync
