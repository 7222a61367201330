// console_platform.h - the operating system's side of the console tool's
// terminal: the program's arguments, what standard output is, the locale's
// character set, writing bytes to standard output and waiting for a key.
//
// A seam: one file per platform implements SystemConsolePlatform (POSIX in
// console_platform_posix.cpp, Windows in console_platform_win32.cpp);
// tests hand TerminalConsole a stand-in.  The console calls WriteOutput from its writer thread and everything else from
// the main thread.
#ifndef TVN_SYNC_TOOL_CONSOLE_PLATFORM_H
#define TVN_SYNC_TOOL_CONSOLE_PLATFORM_H

#include <string>
#include <string_view>
#include <vector>

namespace tvn::sync {

class ConsolePlatform {
 public:
  virtual ~ConsolePlatform() = default;
  // Standard output is a terminal and the user has not asked for no
  // colours (NO_COLOR): console attributes become ANSI colours.
  virtual bool ColoursWanted() = 0;
  // The character set names are shown in, as the locale names it ("UTF-8",
  // "KOI8-R", "ANSI_X3.4-1968", ...).
  virtual std::string Codeset() = 0;
  // Writes all of `bytes` to standard output, or as much as it takes; a
  // failure drops the rest (a closed pipe must not end the run).
  virtual void WriteOutput(std::string_view bytes) = 0;
  // One key without echo from a terminal; otherwise one byte of standard
  // input or its end, so that an unattended run never hangs.  On Windows
  // a key only from a console; without one it returns at once.
  virtual void WaitForKey() = 0;
};

// The program's arguments, argv[0] included, in the form the file calls
// take paths in: on POSIX the bytes as given; on Windows UTF-8 read from
// the wide command line, since the C runtime's argv holds the ANSI code
// page's form, which loses every character outside it.  Main thread.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The system's console; lives as long as the program.
ConsolePlatform& SystemConsolePlatform();

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_CONSOLE_PLATFORM_H
