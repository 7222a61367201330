// answer_handlers.cpp - printing and recording the clocks' answers.
#include "sync_tool/answer_handlers.h"

#include <cstring>
#include <string_view>

#include "protocol/engine.h"
#include "protocol/forwarded_answer.h"
#include "protocol/wire.h"
#include "text/forms.h"

namespace tvn::sync {
namespace {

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
      // With its line end, so that the next line starts on its own.
      return text::Format("undef (%d)\n", static_cast<int32_t>(state));
  }
}

// Records the answer being handled, with the address it came from, in one
// step: one lookup of the row, and for a confirmation or a refusal its new
// status, under the table's one lock.
answer_check RecordAnswer(device_table& table, const uint8_t* mac,
                          answer_kind kind) {
  return device_table_note_answer(table, mac, engine::CurrentOrigin().address,
                                  kind);
}

// The first time a clock's answers contradict each other, says so in one
// line.  Under the console's lock.
void WarnWhenContradicted(Console& console, const uint8_t* mac,
                          const answer_check& check) {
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

bool AnswerContext::ShowUnlisted() {
  return unlisted_.fetch_add(1) < kUnlistedAnswersShown;
}

void AnswerContext::PrintUnlistedLeftOut() {
  const int64_t left_out = unlisted_.load() - kUnlistedAnswersShown;
  const int64_t reported = reported_.load();
  if (left_out <= reported) return;
  reported_.store(left_out);
  auto hold = console_.Lock();
  console_.SetColour(kColourLightGrey);
  console_.Write(
      text::Format("DEVICE: %lld more answers of clocks not in the list, "
                   "not shown\n",
                   static_cast<long long>(left_out - reported)));
  console_.SetColour(kColourDarkGrey);
}

void TVN_CALLBACK on_device_info(void* context, const ethtablo_info* info) {
  if (context == nullptr || info == nullptr) return;
  AnswerContext& run = *static_cast<AnswerContext*>(context);
  const wire::CalendarDate date =
      wire::CalendarFromDeviceDate(info->versionDate);
  const uint8_t* mac = info->mac.bytes;
  const uint8_t* ip = info->ip;
  // The record's name is zero-ended within its field.
  const std::string_view name(info->name,
                              strnlen(info->name, sizeof info->name));
  // Answers never add rows: a clock that is not listed changes nothing.
  const bool listed =
      device_table_set_name_ip(run.table(), mac, info->name, ip) >= 0;
  if (!listed && !run.ShowUnlisted()) return;
  Console& console = run.console();
  auto hold = console.Lock();
  console.SetColour(kColourLightGrey);
  console.Write("DEVICE:\n\r");
  console.Write("   mac = " + text::MacToStr(mac) + "\n\r");
  console.Write("    ip = " + text::IpToStr(ip) + "\n\r");
  console.Write("  name = ");
  console.WriteName(name);
  console.Write(text::Format(" (%d.%02d/%02d.%02d.%04d)\n\r",
                             info->version >> 8, info->version & 0xFF,
                             date.day, date.month, date.year));
  if (listed)
    WarnWhenContradicted(console, mac,
                         RecordAnswer(run.table(), mac, answer_kind::info));
  console.SetColour(kColourDarkGrey);
}

void TVN_CALLBACK on_device_answer(void* context, const uint8_t* answer) {
  if (context == nullptr || answer == nullptr) return;
  AnswerContext& run = *static_cast<AnswerContext*>(context);
  // The one reading of the answer.
  const wire::ForwardedAnswer read = wire::ReadForwardedAnswer(answer);
  const uint8_t* mac = read.mac.bytes;
  std::string line;
  answer_check check;
  bool listed = true;
  switch (read.type) {
    case ETH_ANS_DATETIME:
      line = MacInBrackets(mac) + ": Datetime updated\n";
      check = RecordAnswer(run.table(), mac, answer_kind::confirmed);
      listed = check.index >= 0;
      break;
    case ETH_BAD_PASS:
      line = MacInBrackets(mac) + ": Error!!! Bad password!\n";
      check = RecordAnswer(run.table(), mac, answer_kind::refused);
      listed = check.index >= 0;
      break;
    case ETH_ANS_STATE:
      line = StateLine(read.state, static_cast<int32_t>(read.param));
      listed = device_table_find(run.table(), mac) >= 0;
      break;
    default:
      break;  // nothing to print; the colour switches all the same
  }
  if (!listed && !run.ShowUnlisted()) return;
  Console& console = run.console();
  auto hold = console.Lock();
  console.SetColour(kColourLightGrey);
  console.Write(line);
  WarnWhenContradicted(console, mac, check);
  console.SetColour(kColourDarkGrey);
}

}  // namespace tvn::sync
