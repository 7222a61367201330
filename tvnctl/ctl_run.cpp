// ctl_run.cpp - the subcommands over the fleet session.
#include "tvnctl/ctl_run.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "local_clock/second_turn.h"
#include "protocol/engine.h"
#include "protocol/result_code.h"
#include "protocol/wire.h"
#include "text/forms.h"
#include "tvnctl/command_line.h"
#include "tvnctl/fleet_session.h"
#include "tvnctl/input_file.h"
#include "tvnctl/output.h"
#include "tvnctl/passwords.h"
#include "tvnctl/plan.h"
#include "tvnctl/settings_diff.h"

namespace tvn::ctl {
namespace {

using std::chrono::milliseconds;

// Largest plan file that apply reads, passed to ReadInputFile as its limit: 64u << 20 is 67108864
// bytes, or 64 MiB.
constexpr std::size_t kMaxPlanBytes = 64u << 20;
// A search ends early once this long has passed without a new clock answering.
constexpr milliseconds kQuietInterval{1000};

// Writes by length and not as a format string, so a '%' or a zero byte in a name or operand goes
// out as it stands.
void Print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

void Error(std::FILE* err, const std::string& text) {
  Print(err, "tvnctl: " + text + "\n");
}

// The cast drops the fraction, so adding 0.5 first rounds to the nearest millisecond: 1.2346 s
// becomes 1235.1 and then 1235 ms. This rounding holds only for values that are not negative.
milliseconds Milliseconds(double seconds) {
  return milliseconds(static_cast<int64_t>(seconds * 1000 + 0.5));
}

// The command line counts the tries after the first, while Pacing counts them all: 2 retries give
// 3 tries. SetTime alone goes on to set second_turns, which changes how Run sends.
Pacing PacingOf(const CommandLine& command) {
  Pacing pacing;
  pacing.timeout = Milliseconds(command.timeout_seconds);
  pacing.tries = command.retries + 1;
  pacing.in_flight = static_cast<std::size_t>(command.in_flight);
  return pacing;
}

// The MACs among the operands, each once, in the order named; false after
// naming every one that is not a MAC.
bool ReadMacs(std::FILE* err, const std::vector<std::string>& operands,
              std::vector<ethtablo_mac>& macs) {
  bool good = true;
  // The session keeps one awaited exchange per MAC, so a MAC named twice must yield one entry
  // here. The key is the MAC's value, so two spellings of one MAC that both parse count as the
  // same clock.
  std::unordered_set<uint64_t> seen;
  // The loop goes on past a bad operand, so that one run names all of them. An empty list gives
  // true and no MACs, which SetTime's caller relies on when only --list was given.
  for (const std::string& operand : operands) {
    ethtablo_mac mac;
    if (!ReadMacText(operand, mac)) {
      Error(err, "\"" + text::ControlBytesShown(operand) +
                     "\" is not a MAC (six pairs of hexadecimal digits "
                     "joined by ':')");
      good = false;
    } else if (seen.insert(wire::MacKey(mac)).second) {
      macs.push_back(mac);
    }
  }
  return good;
}

// Exchanges of one plain request (GET_*) to each clock.
std::vector<Exchange> PlainRequests(const std::vector<ethtablo_mac>& macs,
                                    uint8_t request, uint8_t answer) {
  // Exchange i belongs to macs[i]; callers find a clock's result by that index, so the order must
  // be kept.
  std::vector<Exchange> exchanges(macs.size());
  for (std::size_t i = 0; i < macs.size(); ++i) {
    exchanges[i].mac = macs[i];
    exchanges[i].confirm_type = answer;
    // The display value and the time are read from the answer's payload.
    exchanges[i].zero_is_suspect =
        answer == ETH_ANS_NV || answer == ETH_ANS_DATETIME;
    // The request runs later, once per try, from inside FleetSession::Run. It therefore holds its
    // own copies of the MAC and the request type.
    exchanges[i].send = [mac = macs[i], request] {
      return engine::SendPlainRequest(request, mac);
    };
  }
  return exchanges;
}

// Every outcome but a refusal counts as unanswered, including kUnsent, where no try could be sent
// at all.
ClockResult FailureOf(Outcome outcome) {
  return outcome == Outcome::kRefused ? ClockResult::kRefused
                                      : ClockResult::kUnanswered;
}

// Brings every entry's clock to its wanted settings: each clock asked for
// what it holds, only what differs sent, each change confirmed by the
// clock's answer (the network settings read back from it).
std::vector<ClockReport> ApplyEntries(FleetSession& session,
                                      const std::vector<PlanEntry>& entries,
                                      const Passwords& passwords,
                                      const Pacing& pacing, bool dry_run) {
  // reports, macs, infos, brightness and diffs all run parallel to entries, so index i means the
  // same clock in each. The smaller batches (nvs, net_sets, nv_sets) hold only some clocks and
  // each has an index vector that leads back to i.
  std::vector<ClockReport> reports(entries.size());
  std::vector<ethtablo_mac> macs;
  for (const PlanEntry& entry : entries) macs.push_back(entry.mac);
  for (std::size_t i = 0; i < entries.size(); ++i) reports[i].mac = macs[i];

  std::vector<Exchange> infos =
      PlainRequests(macs, ETH_CMD_GET_INFO, ETH_ANS_INFO);
  session.Run(infos, pacing);

  // The display value only of clocks that are to get one.
  std::vector<ethtablo_mac> nv_macs;
  // Maps a position in nvs back to its entry. If entries 0 and 2 of three want a brightness and
  // both answered, nv_index is {0, 2} and nvs[1] belongs to entry 2.
  std::vector<std::size_t> nv_index;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (infos[i].outcome == Outcome::kConfirmed && entries[i].wanted.brightness) {
      nv_macs.push_back(macs[i]);
      nv_index.push_back(i);
    }
  std::vector<Exchange> nvs = PlainRequests(nv_macs, ETH_CMD_GET_NV, ETH_ANS_NV);
  // A cut answer reads as 0: that matters only where 0 is wanted (it would
  // pass for "unchanged"); elsewhere it costs one needless request.
  for (std::size_t k = 0; k < nvs.size(); ++k)
    nvs[k].zero_is_suspect = entries[nv_index[k]].wanted.brightness == 0u;
  // With no clock to ask, nvs is empty and Run returns without sending.
  session.Run(nvs, pacing);
  // Stays empty for a clock that was not asked or did not answer, so DiffSettings can tell an
  // unknown brightness from a reported 0.
  std::vector<std::optional<uint32_t>> brightness(entries.size());
  for (std::size_t k = 0; k < nvs.size(); ++k)
    if (nvs[k].outcome == Outcome::kConfirmed)
      brightness[nv_index[k]] = nvs[k].value;

  std::vector<SettingsDiff> diffs(entries.size());
  std::vector<Exchange> net_sets, nv_sets;
  std::vector<std::size_t> net_index;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ClockReport& report = reports[i];
    // Without the current settings there is nothing to compare with, so such a clock gets no
    // change at all. Its diff stays empty, which also keeps it out of the brightness step below.
    if (infos[i].outcome != Outcome::kConfirmed) {
      report.result = ClockResult::kUnanswered;
      report.detail = "no answer to the request for its settings";
      continue;
    }
    report.name = NameText(infos[i].info.net.name);
    diffs[i] = DiffSettings(entries[i].wanted, infos[i].info.net, brightness[i]);
    report.changes = diffs[i].changes;
    if (diffs[i].empty()) {
      report.result = ClockResult::kUnchanged;
      continue;
    }
    // kChanged is provisional here: nothing has been sent yet. The two sending steps below
    // overwrite it when a change is refused, unanswered or not applied.
    report.result = dry_run ? ClockResult::kWouldChange : ClockResult::kChanged;
    // A clock whose brightness alone differs also leaves here and is picked up again by the
    // brightness loop.
    if (dry_run || !diffs[i].net) continue;
    Exchange exchange;
    exchange.mac = macs[i];
    exchange.confirm_type = ETH_ANS_NET;
    // Lets OnAnswer recognise an answer that differs from what was sent and wait briefly for a
    // better one before it stands.
    exchange.expect_net = diffs[i].new_net;
    // A password given in the entry goes before the one Passwords finds for the MAC. The lambda
    // keeps copies, as it may run once per retry.
    exchange.send = [mac = macs[i], net = diffs[i].new_net,
                     password = entries[i].password.value_or(
                         passwords.For(macs[i]))] {
      return engine::SendSetNet(mac, net.name, net.ip, net.mask, net.gateway,
                                password);
    };
    net_sets.push_back(std::move(exchange));
    net_index.push_back(i);
  }
  // A dry run has by now asked the clocks for their settings, so its report shows real
  // differences; only the changing requests are left out.
  if (dry_run) return reports;

  session.Run(net_sets, pacing);
  for (std::size_t k = 0; k < net_sets.size(); ++k) {
    ClockReport& report = reports[net_index[k]];
    const Exchange& exchange = net_sets[k];
    // A confirmed exchange means only that the clock answered. Whether it took the settings shows
    // in the network settings it sent back, hence the comparison that follows.
    if (exchange.outcome != Outcome::kConfirmed) {
      report.result = FailureOf(exchange.outcome);
    } else if (!SameNet(exchange.net, diffs[net_index[k]].new_net)) {
      report.result = ClockResult::kNotApplied;
      report.detail = "the clock answered with name " +
                      NameText(exchange.net.name) + ", ip " +
                      Ip4Text(exchange.net.ip) + ", mask " +
                      Ip4Text(exchange.net.mask) + ", gateway " +
                      Ip4Text(exchange.net.gateway);
    } else {
      report.name = NameText(exchange.net.name);
    }
  }

  // Brightness goes out only after the network step has finished, and only where the result is
  // still kChanged. A clock that refused, kept silent or answered with other network settings is
  // left alone, and its earlier failure stays in the report.
  std::vector<std::size_t> nv_set_index;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!diffs[i].brightness || reports[i].result != ClockResult::kChanged)
      continue;
    Exchange exchange;
    exchange.mac = macs[i];
    exchange.confirm_type = ETH_ANS_NV;
    exchange.send = [mac = macs[i], value = diffs[i].new_brightness,
                     password = entries[i].password.value_or(
                         passwords.For(macs[i]))] {
      return engine::SendSetNv(mac, value, password);
    };
    nv_sets.push_back(std::move(exchange));
    nv_set_index.push_back(i);
  }
  session.Run(nv_sets, pacing);
  // Only failures are written: a confirmed brightness leaves kChanged standing from the first
  // pass.
  for (std::size_t k = 0; k < nv_sets.size(); ++k)
    if (nv_sets[k].outcome != Outcome::kConfirmed)
      reports[nv_set_index[k]].result = FailureOf(nv_sets[k].outcome);
  return reports;
}

// One failed clock is enough to fail the whole run, however many others were confirmed. An empty
// list counts as confirmed.
int ExitCodeOf(const std::vector<ClockReport>& reports) {
  for (const ClockReport& report : reports)
    if (IsFailure(report.result)) return kExitFailed;
  return kExitConfirmed;
}

int Search(FleetSession& session, const CommandLine& command,
           const Passwords& passwords, std::FILE* out, std::FILE* err) {
  const milliseconds wait = Milliseconds(command.wait_seconds);
  std::vector<ClockInfo> found;
  // The quiet interval never exceeds the whole wait: with a wait of 0.5 s both are 500 ms, with 5
  // s the search may end after 1 s of silence.
  if (!session.Search(wait, std::min(wait, kQuietInterval), found)) {
    Error(err, "the search could not be sent (no usable network interface)");
    return kExitFailed;
  }
  // Finding no clock is not a failure; false above means the search could not be sent.
  Print(out, FormatSearch(found, command.format, passwords.common()));
  // For these formats the count goes to err, so that out can be piped or saved as data without a
  // stray line.
  if (command.format == OutputFormat::kCsv ||
      command.format == OutputFormat::kConfig)
    Print(err, text::Format("%zu clock%s answered\n", found.size(),
                            found.size() == 1 ? "" : "s"));
  return kExitConfirmed;
}

// Three batches, one after another: info from every clock, then brightness and time from those
// that answered. A silent clock thus costs its tries only once.
int Show(FleetSession& session, const CommandLine& command,
         const std::vector<ethtablo_mac>& macs, std::FILE* out) {
  const Pacing pacing = PacingOf(command);
  std::vector<Exchange> infos =
      PlainRequests(macs, ETH_CMD_GET_INFO, ETH_ANS_INFO);
  session.Run(infos, pacing);
  std::vector<ethtablo_mac> answered;
  for (const Exchange& exchange : infos)
    if (exchange.outcome == Outcome::kConfirmed) answered.push_back(exchange.mac);
  std::vector<Exchange> nvs =
      PlainRequests(answered, ETH_CMD_GET_NV, ETH_ANS_NV);
  session.Run(nvs, pacing);
  std::vector<Exchange> times =
      PlainRequests(answered, ETH_CMD_GET_DATETIME, ETH_ANS_DATETIME);
  session.Run(times, pacing);

  std::vector<ShownClock> shown(macs.size());
  int exit_code = kExitConfirmed;
  // i walks all the clocks, k only those in answered, which nvs and times follow. With A, B, C and
  // B silent, C has i = 2 but k = 1; k must therefore advance only at the end of an answered
  // clock's pass.
  for (std::size_t i = 0, k = 0; i < macs.size(); ++i) {
    shown[i].mac = macs[i];
    shown[i].answered = infos[i].outcome == Outcome::kConfirmed;
    if (!shown[i].answered) {
      exit_code = kExitFailed;
      continue;
    }
    shown[i].info = infos[i].info;
    // A missing brightness or time leaves its field unset and does not change the exit code; only
    // a clock without an info answer does.
    if (nvs[k].outcome == Outcome::kConfirmed) shown[i].brightness = nvs[k].value;
    if (times[k].outcome == Outcome::kConfirmed) shown[i].time = times[k].value;
    ++k;
  }
  Print(out, FormatShow(shown, command.format));
  return exit_code;
}

// struct tm counts years from 1900 and months from 0, so January 2024 arrives as 124 and 0 and is
// passed on as 2024 and 1.
uint32_t DeviceTimeNow(local_clock::WallClock& clock) {
  const std::tm local = local_clock::ReadLocalTime(clock).calendar;
  return wire::DeviceTimeFromLocal(local.tm_year + 1900, local.tm_mon + 1,
                                   local.tm_mday, local.tm_hour, local.tm_min,
                                   local.tm_sec);
}

int SetTime(FleetSession& session, const CommandLine& command,
            const std::vector<ethtablo_mac>& macs, const Passwords& passwords,
            local_clock::WallClock& clock, std::FILE* out, std::FILE* err) {
  // Every clock is set to the PC's time, right or wrong, as the nightly
  // run does; say so when the system knows nothing keeps it right.
  if (clock.Synchronisation() == local_clock::ClockSync::kUnsynchronised)
    Error(err, "warning: this PC's clock is not synchronised (no time source "
               "keeps it right); the clocks are set to it all the same");
  std::vector<Exchange> exchanges(macs.size());
  for (std::size_t i = 0; i < macs.size(); ++i) {
    exchanges[i].mac = macs[i];
    exchanges[i].confirm_type = ETH_ANS_DATETIME;
    // The time is read when the request is sent, not when the exchange is built, so a retry
    // carries the time of its own round. The clock is captured by reference and must outlive Run,
    // which it does as the caller's object.
    exchanges[i].send = [mac = macs[i], password = passwords.For(macs[i]),
                         &clock] {
      return engine::SendSetDatetime(mac, DeviceTimeNow(clock), password);
    };
  }
  Pacing pacing = PacingOf(command);
  // Setting this makes Run send in rounds that start at the turn of a second. in_flight has no
  // effect there: each round sends to all pending clocks.
  pacing.second_turns = &clock;
  // A round must end before the next turn of the second it waits for.
  pacing.timeout = std::min(pacing.timeout, milliseconds(900));
  session.Run(exchanges, pacing);

  std::vector<ClockReport> reports(macs.size());
  for (std::size_t i = 0; i < macs.size(); ++i) {
    reports[i].mac = macs[i];
    // The clock's answer brings no name, so it is looked up in the list. A clock named on the
    // command line but not listed keeps an empty name.
    for (const device_list::DeviceListRow& row : passwords.listed())
      if (std::memcmp(row.mac, macs[i].bytes, 6) == 0)
        reports[i].name = NameText(row.name);
    reports[i].result = exchanges[i].outcome == Outcome::kConfirmed
                            ? ClockResult::kSet
                            : FailureOf(exchanges[i].outcome);
  }
  Print(out, FormatReport(Subcommand::kTime, false, reports, command.format));
  return ExitCodeOf(reports);
}

// The clocks `time` sets: the named ones, or every row of --list not
// marked to be left alone.
std::vector<ethtablo_mac> ListedForTime(const Passwords& passwords,
                                        std::size_t& left_alone) {
  std::vector<ethtablo_mac> macs;
  std::unordered_set<uint64_t> seen;
  left_alone = 0;
  // Keeps the order of the list and takes each MAC once, as the session needs.
  for (const device_list::DeviceListRow& row : passwords.listed()) {
    if (row.sync == 1) {
      ++left_alone;
      continue;
    }
    if (!seen.insert(wire::MacKey(row.mac)).second) continue;
    ethtablo_mac mac;
    std::memcpy(mac.bytes, row.mac, 6);
    macs.push_back(mac);
  }
  return macs;
}

}  // namespace

// The steps run in a fixed order: command line, help or version, passwords, operands or plan, and
// only then the engine. Until the engine starts, failures return kExitRefusedInput, which promises
// that nothing was sent.
int RunTvnctl(int argc, const char* const* argv, std::FILE* out,
              std::FILE* err, local_clock::WallClock& clock) {
  CommandLine command;
  std::string error;
  if (!ParseCommandLine(argc, argv, command, error)) {
    Error(err, error);
    Print(err, "Try \"tvnctl --help\".\n");
    return kExitRefusedInput;
  }
  // Help and version come before passwords and operands are looked at, so they work whatever those
  // hold. With both given, help wins.
  if (command.help) {
    Print(out, UsageText(command.subcommand));
    return kExitConfirmed;
  }
  if (command.version) {
    Print(out, "tvnctl " TVN_VERSION "\n");
    return kExitConfirmed;
  }

  // Everything is read and checked before anything is sent.
  Passwords passwords;
  std::vector<std::string> warnings;
  const bool passwords_read =
      passwords.Read(command, std::getenv("TVN_PASSWORD"), warnings, error);
  // Printed before the result is looked at, so the warnings appear even when reading the passwords
  // failed.
  for (const std::string& warning : warnings) Error(err, "warning: " + warning);
  if (!passwords_read) {
    Error(err, error);
    return kExitRefusedInput;
  }
  std::vector<ethtablo_mac> macs;
  std::vector<PlanEntry> plan;
  // Collects failures instead of returning at the first, so that the user sees every bad operand
  // in one run.
  bool input_good = true;
  switch (command.subcommand) {
    case Subcommand::kShow:
      input_good = ReadMacs(err, command.operands, macs);
      break;
    case Subcommand::kTime: {
      input_good = ReadMacs(err, command.operands, macs);
      // Without operands the clocks come from --list; with them the list serves only for passwords
      // and names.
      if (command.operands.empty()) {
        std::size_t left_alone = 0;
        macs = ListedForTime(passwords, left_alone);
        if (left_alone > 0)
          Error(err, text::Format("%zu clock%s of \"%s\" left alone (marked 1)",
                                  left_alone, left_alone == 1 ? "" : "s",
                                  command.list_path.c_str()));
        if (macs.empty()) {
          Error(err, "\"" + command.list_path + "\" lists no clock to set");
          return kExitRefusedInput;
        }
      }
      break;
    }
    case Subcommand::kSet: {
      PlanEntry entry;
      if (!ReadMacText(command.operands[0], entry.mac)) {
        Error(err, "set: \"" + text::ControlBytesShown(command.operands[0]) +
                       "\" is not a MAC (six pairs of hexadecimal digits "
                       "joined by ':')");
        input_good = false;
      }
      for (std::size_t i = 1; i < command.operands.size(); ++i) {
        const std::string& operand = command.operands[i];
        // The split is at the first '=', so a value may hold more of them: "name=a=b" gives
        // setting "name" and value "a=b".
        const std::size_t equals = operand.find('=');
        if (equals == std::string::npos) {
          Error(err, "set: \"" + text::ControlBytesShown(operand) +
                         "\" is not SETTING=VALUE (name, ip, mask, gateway, "
                         "brightness)");
          input_good = false;
          continue;
        }
        if (!ReadSetting(std::string_view(operand).substr(0, equals),
                         std::string_view(operand).substr(equals + 1),
                         entry.wanted, error)) {
          Error(err, "set: " + error);
          input_good = false;
        }
      }
      // Added even after an error, which does no harm: input_good is then false and the plan is
      // never run.
      plan.push_back(std::move(entry));
      break;
    }
    case Subcommand::kApply: {
      std::string bytes;
      if (!ReadInputFile(command.operands[0], kMaxPlanBytes, bytes, error)) {
        Error(err, error);
        return kExitRefusedInput;
      }
      std::vector<std::string> errors;
      // A single bad line refuses the whole plan, so a plan is never carried out in part because
      // of its text.
      ReadPlan(command.operands[0], bytes, plan, errors);
      for (const std::string& line : errors) Error(err, line);
      input_good = errors.empty();
      break;
    }
    case Subcommand::kSearch:
    case Subcommand::kNone:
      break;
  }
  // The last way out before the engine starts.
  if (!input_good) return kExitRefusedInput;

  FleetSession session;
  const int32_t started = session.Start(command.interfaces);
  if (started != ETH_OK) {
    // An unknown interface is known only once the engine tries to start, so it exits with
    // kExitFailed and not as refused input.
    if (started == ETH_ERR_INTERFACE)
      Error(err, "--iface: this PC has no interface \"" +
                     engine::FindUnknownInterface(command.interfaces) + "\"");
    else
      Error(err, "cannot start: " + wire::ResultText(started));
    return kExitFailed;
  }
  int exit_code = kExitConfirmed;
  switch (command.subcommand) {
    case Subcommand::kSearch:
      exit_code = Search(session, command, passwords, out, err);
      break;
    case Subcommand::kShow:
      exit_code = Show(session, command, macs, out);
      break;
    case Subcommand::kTime:
      exit_code = SetTime(session, command, macs, passwords, clock, out, err);
      break;
    case Subcommand::kSet:
    case Subcommand::kApply: {
      const std::vector<ClockReport> reports = ApplyEntries(
          session, plan, passwords, PacingOf(command), command.dry_run);
      Print(out, FormatReport(command.subcommand, command.dry_run, reports,
                              command.format));
      exit_code = ExitCodeOf(reports);
      break;
    }
    case Subcommand::kNone:
      break;
  }
  // Ends the callbacks before the return; the destructor's own Stop then finds nothing to do.
  session.Stop();
  return exit_code;
}

}  // namespace tvn::ctl
