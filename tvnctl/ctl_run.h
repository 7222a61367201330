// ctl_run.h - one tvnctl run from the command line to the exit code: the
// input read and checked before the engine starts, the subcommand done
// through the fleet session, its output printed.
//
// Main thread; the engine's receiver thread runs the session's callbacks
// meanwhile.
#ifndef TVN_TVNCTL_CTL_RUN_H
#define TVN_TVNCTL_CTL_RUN_H

#include <cstdio>

#include "local_clock/wall_clock.h"

namespace tvn::ctl {

inline constexpr int kExitConfirmed = 0;  // every named clock confirmed
// A clock did not answer or refused, or the engine could not start.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitRefusedInput = 2;  // nothing was sent

// `out` gets the results, `err` warnings and errors; `clock` is the PC's
// clock that `time` sets the clocks to.
int RunTvnctl(int argc, const char* const* argv, std::FILE* out,
              std::FILE* err, local_clock::WallClock& clock);

}  // namespace tvn::ctl

#endif  // TVN_TVNCTL_CTL_RUN_H
