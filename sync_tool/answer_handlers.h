// answer_handlers.h - the console tool's two engine callbacks: they print
// every answer the engine delivers and write its outcome into the device
// table.
//
// The handlers run on the engine's receiver thread, one at a time.  What
// they work on is an AnswerContext handed to the engine as the callbacks'
// user value: make it before the engine starts and keep it, with the table
// and the console it names, until the engine has stopped.
#ifndef TVN_SYNC_TOOL_ANSWER_HANDLERS_H
#define TVN_SYNC_TOOL_ANSWER_HANDLERS_H

#include <atomic>
#include <cstdint>

#include "sync_tool/console.h"
#include "sync_tool/device_table.h"
#include "tvn.h"

namespace tvn::sync {

// Answers of clocks not in the table (of any kind) printed per run.
inline constexpr int64_t kUnlistedAnswersShown = 8;

// One run's table and console for the handlers, and the count of answers
// of clocks not in the table (anyone on the LAN can send floods of them).
class AnswerContext {
 public:
  AnswerContext(device_table& table, Console& console)
      : table_(table), console_(console) {}
  AnswerContext(const AnswerContext&) = delete;
  AnswerContext& operator=(const AnswerContext&) = delete;

  device_table& table() { return table_; }
  Console& console() { return console_; }

  // Receiver thread: true for the first kUnlistedAnswersShown answers of
  // unlisted clocks, false for the rest, which are only counted.
  bool ShowUnlisted();
  // Main thread: prints one line with the number of answers of unlisted
  // clocks not printed since the last such line, if any.
  void PrintUnlistedLeftOut();

 private:
  device_table& table_;
  Console& console_;
  std::atomic<int64_t> unlisted_{0};
  std::atomic<int64_t> reported_{0};
};

// ETH_ANS_INFO: prints the clock and replaces its row's name and ip.  Of
// the answers of clocks not in the table, of this and every other kind,
// only the first kUnlistedAnswersShown of a run are printed (the rest are
// counted).  `context` is the run's AnswerContext.
void TVN_CALLBACK on_device_info(void* context, const ethtablo_info* info);

// The other forwarded answers, zero padded to 511 bytes: ETH_ANS_DATETIME
// sets the row's status to OK, ETH_BAD_PASS to BAD_PASSWORD, ETH_ANS_STATE
// is printed, anything else only switches the colour.
void TVN_CALLBACK on_device_answer(void* context, const uint8_t* answer);

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_ANSWER_HANDLERS_H
