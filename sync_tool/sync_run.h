// sync_run.h - one run of the console clock-sync tool from the command line
// to the exit code: device lists into the table, the engine started, five
// passes that send the time read at start, the result step, the optional
// pause.
//
// Main thread.  The engine's receiver thread runs the answer handlers
// meanwhile.
#ifndef TVN_SYNC_TOOL_SYNC_RUN_H
#define TVN_SYNC_TOOL_SYNC_RUN_H

#include <ctime>
#include <string>

#include "sync_tool/console.h"

namespace tvn::sync {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;

// The run's start time as the log and the report show it:
// "%02d.%02d.%04d %02d:%02d:%02d" (day first).
std::string FormatCurDate(const std::tm& local);

// Every argument, argv[0] included, is matched against the option forms;
// returns 0 after a complete run, 1 when the engine cannot be started or a
// request cannot be sent.
int RunSyncTool(int argc, const char* const* argv, Console& console);

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_SYNC_RUN_H
