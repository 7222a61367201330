// answer_handlers.h - the console tool's two engine callbacks: they print
// every answer the engine delivers and write its outcome into the device
// table.
//
// The handlers run on the engine's receiver thread, one at a time.  The
// engine is started with user value 0, so they reach the table and the
// console bound here; bind before the engine starts and keep both alive
// until it has stopped.
#ifndef TVN_SYNC_TOOL_ANSWER_HANDLERS_H
#define TVN_SYNC_TOOL_ANSWER_HANDLERS_H

#include <cstdint>

#include "sync_tool/console.h"
#include "sync_tool/device_table.h"
#include "tvn.h"

namespace tvn::sync {

// Device-info answers of clocks not in the table printed in full per run.
inline constexpr int64_t kUnlistedInfosShown = 8;

// Main thread, while no handler can run.  Starts the count of device-info
// answers of unlisted clocks afresh.
void bind_answer_handlers(device_table* table, Console* console);

// Prints one line with the number of device-info answers of unlisted clocks
// not printed since the last such line, if any.  Main thread.
void print_unlisted_infos_left_out(Console& console);

// ETH_ANS_INFO: prints the clock and replaces its row's name and ip; of
// clocks not in the table only the first kUnlistedInfosShown of a run are
// printed (the rest are counted).
void TVN_CALLBACK on_device_info(void* user_value, const ethtablo_info* info);

// The other forwarded answers, zero padded to 511 bytes: ETH_ANS_DATETIME
// sets the row's status to OK, ETH_BAD_PASS to BAD_PASSWORD, ETH_ANS_STATE
// is printed, anything else only switches the colour.
void TVN_CALLBACK on_device_answer(void* user_value, const uint8_t* answer);

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_ANSWER_HANDLERS_H
