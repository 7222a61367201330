// answer_handlers.cpp - printing and recording the clocks' answers.
#include "sync_tool/answer_handlers.h"

#include <atomic>
#include <cstring>
#include <string_view>

#include "protocol/engine.h"
#include "protocol/forwarded_answer.h"
#include "protocol/wire.h"
#include "text/forms.h"

namespace tvn::sync {
namespace {

// Set before the engine starts, read by the receiver thread.
std::atomic<device_table*> g_table{nullptr};
std::atomic<Console*> g_console{nullptr};

// Device-info answers of clocks not in the table: anyone on the LAN can
// send floods of them, so only the first few are printed in full.
std::atomic<int64_t> g_unlisted_infos{0};
std::atomic<int64_t> g_unlisted_reported{0};

std::string MacInBrackets(const uint8_t* mac) {
  return "[" + text::MacToStr(mac) + "]";
}

std::string StateLine(uint32_t state, int32_t param) {
  switch (state) {
    case 0:
      return "ANS: idle\n";
    case 1:
      return text::Format("ANS: enter %d\n", param);
    case 2:
      return "ANS: ready\n";
    case 3:
      return "ANS: write\n";
    case 4:
      return "ANS: done\n";
    case 5:
      return text::Format("ANS: result = %d\n", param);
    default:
      return text::Format("undef (%d)", static_cast<int32_t>(state));
  }
}

// Notes where the answer being handled came from; the first time a clock's
// answers contradict each other, says so in one line.  Under the console's
// lock.
void NoteAnswer(device_table& table, Console& console, const uint8_t* mac,
                answer_kind kind) {
  const answer_check check = device_table_note_answer(
      table, mac, engine::CurrentOrigin().address, kind);
  if (!check.newly_contradicted) return;
  std::string addresses;
  for (const auto& source : check.sources)
    addresses += (addresses.empty() ? "" : ", ") + text::IpToStr(source.data());
  const char* what = check.sources.size() > 1
                         ? "answers from more than one address"
                         : "both a confirmation and a refusal";
  console.Write("warning: " + MacInBrackets(mac) + ": " + what + " (" +
                addresses + "), forged answers? Counted as failed.\n");
}

}  // namespace

void bind_answer_handlers(device_table* table, Console* console) {
  g_table.store(table);
  g_console.store(console);
  g_unlisted_infos.store(0);
  g_unlisted_reported.store(0);
}

void print_unlisted_infos_left_out(Console& console) {
  const int64_t left_out = g_unlisted_infos.load() - kUnlistedInfosShown;
  const int64_t reported = g_unlisted_reported.load();
  if (left_out <= reported) return;
  g_unlisted_reported.store(left_out);
  auto hold = console.Lock();
  console.SetColour(kColourLightGrey);
  console.Write(
      text::Format("DEVICE: %lld more answers of clocks not in the list, "
                   "not shown\n",
                   static_cast<long long>(left_out - reported)));
  console.SetColour(kColourDarkGrey);
}

void TVN_CALLBACK on_device_info(void*, const ethtablo_info* info) {
  device_table* table = g_table.load();
  Console* console = g_console.load();
  if (info == nullptr || console == nullptr) return;
  const wire::CalendarDate date =
      wire::CalendarFromDeviceDate(info->versionDate);
  const uint8_t* mac = info->mac.bytes;
  const uint8_t* ip = info->ip;
  // The record's name is zero-ended within its field.
  const std::string_view name(info->name,
                              strnlen(info->name, sizeof info->name));
  // Answers never add rows: a clock that is not listed changes nothing.
  const bool listed =
      table != nullptr &&
      device_table_set_name_ip(*table, mac, info->name, ip) >= 0;
  if (!listed && g_unlisted_infos.fetch_add(1) >= kUnlistedInfosShown) return;
  auto hold = console->Lock();
  console->SetColour(kColourLightGrey);
  console->Write("DEVICE:\n\r");
  console->Write("   mac = " + text::MacToStr(mac) + "\n\r");
  console->Write("    ip = " + text::IpToStr(ip) + "\n\r");
  console->Write("  name = ");
  console->WriteName(name);
  console->Write(text::Format(" (%d.%02d/%02d.%02d.%04d)\n\r",
                              info->version >> 8, info->version & 0xFF,
                              date.day, date.month, date.year));
  if (listed) NoteAnswer(*table, *console, mac, answer_kind::info);
  console->SetColour(kColourDarkGrey);
}

void TVN_CALLBACK on_device_answer(void*, const uint8_t* answer) {
  device_table* table = g_table.load();
  Console* console = g_console.load();
  if (answer == nullptr || console == nullptr) return;
  const wire::ForwardedAnswer read = wire::ReadForwardedAnswer(answer);
  const uint8_t* mac = read.mac.bytes;
  auto hold = console->Lock();
  console->SetColour(kColourLightGrey);
  switch (read.type) {
    case ETH_ANS_DATETIME:
      console->Write(MacInBrackets(mac) + ": Datetime updated\n");
      if (table != nullptr) {
        NoteAnswer(*table, *console, mac, answer_kind::confirmed);
        device_table_set_status(*table, mac, kStatusOk);
      }
      break;
    case ETH_BAD_PASS:
      console->Write(MacInBrackets(mac) + ": Error!!! Bad password!\n");
      if (table != nullptr) {
        NoteAnswer(*table, *console, mac, answer_kind::refused);
        device_table_set_status(*table, mac, kStatusBadPassword);
      }
      break;
    case ETH_ANS_STATE:
      console->Write(StateLine(read.state, static_cast<int32_t>(read.param)));
      break;
    default:
      break;
  }
  console->SetColour(kColourDarkGrey);
}

}  // namespace tvn::sync
