// program_console.h - the program's command line and the console it was
// started from, for main() before the GUI starts.
//
// Platform seam: program_console_posix.cpp takes argv as the locale's
// text; program_console_win32.cpp reads the wide command line (argv there
// is in the ANSI code page, which cannot hold every name) and, since the
// Windows program is a GUI program without a console of its own, writes
// --help and --version into the console of the shell that started it.
// Called on the main thread only.
#ifndef TVN_CONFIG_WINDOW_PROGRAM_CONSOLE_H
#define TVN_CONFIG_WINDOW_PROGRAM_CONSOLE_H

#include <QString>
#include <QStringList>
#include <cstdio>

namespace tvn::window {

// The program's arguments, the program's own name first.
QStringList ProgramArguments(int argc, char** argv);

// Writes `text` to `stream` (stdout or stderr) so that a person at the
// console that started the program reads it.  Where the program has no
// console of its own, its parent's console is borrowed; output redirected
// to a file or pipe stays there.
void PrintToConsole(std::FILE* stream, const QString& text);

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_PROGRAM_CONSOLE_H
