// sync_run.h - one run of the console clock-sync tool from the command line
// to the exit code: device lists into the table, the engine started, the
// result logs opened, five passes right after turns of a second that send
// the time of sending, the engine stopped, the result step on one snapshot
// of the rows, the optional pause.
//
// Main thread.  The engine's receiver thread runs the answer handlers
// meanwhile.
#ifndef TVN_SYNC_TOOL_SYNC_RUN_H
#define TVN_SYNC_TOOL_SYNC_RUN_H

#include <ctime>
#include <string>

#include "local_clock/wall_clock.h"
#include "sync_tool/console.h"

namespace tvn::sync {

// The run's exit codes, for its scheduler.
inline constexpr int kExitDone = 0;        // a complete run
inline constexpr int kExitFailed = 1;      // the engine could not start
// The run ended and reported what it could, but an input (config=, smtp=)
// could not be read, a log= file could not be opened or written, or a
// request could not be sent.
inline constexpr int kExitIncomplete = 2;

// The run's start time as the log and the report show it:
// "%02d.%02d.%04d %02d:%02d:%02d" (day first).
std::string FormatCurDate(const std::tm& local);

// Every argument, argv[0] included, is matched against the option forms;
// returns one of the exit codes above.  `clock` is the PC's clock: the run's start time,
// the time every request carries and the waits between passes.
int RunSyncTool(
    int argc, const char* const* argv, Console& console,
    local_clock::WallClock& clock = local_clock::SystemWallClock());

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_SYNC_RUN_H
