// engine_datagram_fuzz.cpp - one received datagram through the engine's
// delivery up to the callbacks, as the receiver thread hands it over.
//
// Built twice: against the library's forwarded answer set (tvn_static) and,
// with TVN_FUZZ_CONSOLE defined, against the console tool's set
// (tvn_console_engine), where the console's real answer handlers run on a
// small device table and a console that converts names but prints nothing.
// Inputs longer than 511 bytes are skipped: the receiver drops such
// datagrams before delivery.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/engine_internal.h"
#include "tvn.h"
#include "protocol/wire.h"

#ifdef TVN_FUZZ_CONSOLE
#include <string>

#include "sync_tool/answer_handlers.h"
#include "sync_tool/console.h"
#include "sync_tool/device_table.h"
#include "text/terminal_text.h"
#endif

namespace {

// Folds every byte the callbacks were promised into a value the compiler
// cannot drop, so that a short buffer shows as an out-of-bounds read.
volatile uint32_t g_sink = 0;
// Size of the datagram being delivered.
std::size_t g_size = 0;

void ReadAll(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum = sum * 31 + bytes[i];
  g_sink = g_sink + sum;
}

// The answer callback sees the datagram and zeros up to 511 bytes.
void CheckAnswer(const uint8_t* answer) {
  ReadAll(answer, tvn::wire::kMaxDatagram);
  for (std::size_t i = g_size; i < tvn::wire::kMaxDatagram; ++i) {
    if (answer[i] != 0) __builtin_trap();
  }
}

void CheckInfo(const ethtablo_info* info) {
  ReadAll(info, sizeof *info);
  // The library promises a zero-ended name within its field.
  if (std::memchr(info->name, 0, sizeof info->name) == nullptr) __builtin_trap();
}

#ifdef TVN_FUZZ_CONSOLE
// Converts names as the terminal console does, keeps nothing.
class DiscardingConsole final : public tvn::sync::Console {
 public:
  void SetColour(int attribute) override { g_sink = g_sink + attribute; }
  void Write(std::string_view text) override { ReadAll(text.data(), text.size()); }
  void WriteName(std::string_view name) override {
    const std::string shown = tvn::text::Cp1251ToTerminal(name, "UTF-8");
    ReadAll(shown.data(), shown.size());
  }
  void WaitForKey() override {}
};

tvn::sync::device_table& Table() {
  // Rows for MACs 00:00:00:00:00:00 to 00:00:00:00:00:03, the first left
  // alone, so the handlers find rows to change.
  static tvn::sync::device_table* table = [] {
    auto* made = new tvn::sync::device_table;
    for (uint8_t i = 0; i < 4; ++i) {
      const uint8_t mac[6] = {0, 0, 0, 0, 0, i};
      const uint8_t ip[4] = {10, 0, 0, i};
      tvn::sync::device_table_put(*made, mac, "Hall", ip, 0x1234,
                                  i == 0 ? tvn::sync::kStatusIgnore
                                         : tvn::sync::kStatusNoAnswer);
    }
    return made;
  }();
  return *table;
}

void TVN_CALLBACK OnInfo(void* user_value, const ethtablo_info* info) {
  CheckInfo(info);
  tvn::sync::on_device_info(user_value, info);
}

void TVN_CALLBACK OnAnswer(void* user_value, const uint8_t* answer) {
  CheckAnswer(answer);
  tvn::sync::on_device_answer(user_value, answer);
}
#else
void TVN_CALLBACK OnInfo(void*, const ethtablo_info* info) { CheckInfo(info); }

void TVN_CALLBACK OnAnswer(void*, const uint8_t* answer) { CheckAnswer(answer); }
#endif

}  // namespace

#ifdef TVN_FUZZ_CONSOLE
// The console tool's handlers work on the context given as user value.
tvn::sync::AnswerContext& Context() {
  static DiscardingConsole console;
  static tvn::sync::AnswerContext context(Table(), console);
  return context;
}
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#ifdef TVN_FUZZ_CONSOLE
  Context();
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0 || size > tvn::wire::kMaxDatagram) return -1;
  // Leftovers of an earlier datagram must never show through.
  uint8_t buffer[tvn::wire::kMaxDatagram];
  std::memset(buffer, 0xA5, sizeof buffer);
  std::memcpy(buffer, data, size);
  g_size = size;
#ifdef TVN_FUZZ_CONSOLE
  void* const user_value = &Context();
#else
  void* const user_value = nullptr;
#endif
  tvn::engine::DeliverDatagram(buffer, size, {user_value, &OnInfo, &OnAnswer});
  return 0;
}
