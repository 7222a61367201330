// command_line.h - the console tool's argument forms: noexit=N,
// config=FILE, log=FILE, smtp=FILE, iface=NAME[,NAME...], metrics=FILE.  Pure; main
// thread.
#ifndef TVN_SYNC_TOOL_COMMAND_LINE_H
#define TVN_SYNC_TOOL_COMMAND_LINE_H

#include <cstdint>
#include <string>
#include <string_view>

namespace tvn::sync {

enum class ArgumentForm { kNone, kNoexit, kConfig, kLog, kSmtp, kIface,
                          kMetrics };

struct Argument {
  ArgumentForm form = ArgumentForm::kNone;
  int32_t number = 0;  // kNoexit: the integer
  std::string file;    // the other forms: the whole rest, unchanged
};

// The first form that matches, tried in the order noexit, config, log,
// smtp, iface, metrics; prefixes are compared exactly.  "noexit=" needs a decimal
// integer (blanks before it and text after it allowed; a number out of range
// is clamped); the other forms need at least one non-blank byte after the
// '='.
Argument ClassifyArgument(std::string_view argument);

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_COMMAND_LINE_H
