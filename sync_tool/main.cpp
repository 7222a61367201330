// main.cpp - tvrn_control: sets every listed wall clock to this PC's local
// time, prints and logs which clocks confirmed, mails the failures.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sync_tool/console_platform.h"
#include "sync_tool/sync_run.h"
#include "sync_tool/terminal_console.h"

namespace {

// Answers --help and --version by itself and hands any other command line to RunSyncTool, whose
// return value becomes the exit code of the process. On that path the arguments first go through
// ProgramArguments, and the strings it returns are passed on as a count and an array of C
// pointers. The pointers borrow from the strings, so both vectors and the console have to live
// until RunSyncTool returns.
constexpr const char kUsage[] =
    "Usage: tvrn_control [config=FILE]... [log=FILE] [smtp=FILE] [noexit=N]\n"
    "                    [iface=NAME[,NAME...]] [metrics=FILE]\n"
    "\n"
    "Sets every clock listed in the device list files to this PC's local\n"
    "time in five passes, prints and logs which clocks confirmed, and mails\n"
    "a report of the failures.\n"
    "\n"
    "  config=FILE  device list (MAC;sync;IP;password;name;) - repeatable\n"
    "  log=FILE     result log to append this run to\n"
    "  smtp=FILE    SMTP settings for the report mail\n"
    "  noexit=N     0 never pause at the end (default), 2 pause when a clock\n"
    "               failed, any other value always pause\n"
    "  iface=NAMES  send only out of these network interfaces (comma-\n"
    "               separated); default every usable one\n"
    "  metrics=FILE the run's figures for a monitoring system, replaced at\n"
    "               the end of every run\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "Exit codes: 0 a complete run, whatever the clocks answered;\n"
    "            1 the engine could not start (UDP port 5002 taken, an\n"
    "              unknown iface= name);\n"
    "            2 the run completed, but a config=, smtp=, log= or\n"
    "              metrics= file could not be read or written, or requests\n"
    "              could not be sent (see the warning: lines).\n";

}  // namespace

int main(int argc, char** argv) {
  // Looks through the whole line before any other work, so a --help after config= still prints
  // only the text. The first match decides: "--version --help" prints the version.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("tvrn_control %s\n", TVN_VERSION);
      return 0;
    }
  }
  const std::vector<std::string> arguments =
      tvn::sync::ProgramArguments(argc, argv);
  // Filled once the string vector is complete, since growing that vector could move short strings
  // and leave their c_str() dangling. Unlike argv, this array has no null pointer at its end, so
  // only the count bounds it.
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments)
    pointers.push_back(argument.c_str());
  tvn::sync::TerminalConsole console;
  return tvn::sync::RunSyncTool(static_cast<int>(pointers.size()),
                                pointers.data(), console);
}
