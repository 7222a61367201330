// terminal_console.h - the console on a POSIX terminal or a redirected
// standard output.
//
// Console attributes become ANSI colours only when standard output is a
// terminal and NO_COLOR is not set; names are shown in the locale's codeset.
// The key wait reads one key without echo from a terminal, and otherwise one
// byte of standard input (returning at its end).  Thread rules: console.h.
#ifndef TVN_SYNC_TOOL_TERMINAL_CONSOLE_H
#define TVN_SYNC_TOOL_TERMINAL_CONSOLE_H

#include <cstdio>
#include <string>

#include "sync_tool/console.h"
#include "sync_tool/name_display.h"

namespace tvn::sync {

class TerminalConsole final : public Console {
 public:
  // `codeset`: the character set names are shown in (the locale's).
  explicit TerminalConsole(const std::string& codeset);
  // Puts the terminal's own colours back if any were set.
  ~TerminalConsole() override;

  void SetColour(int attribute) override;
  void Write(std::string_view text) override;
  void WriteName(std::string_view cp1251_name) override;
  void WaitForKey() override;
  void Flush() override;

 private:
  std::FILE* out_ = stdout;
  bool colours_ = false;
  bool coloured_ = false;  // a colour was set and is still in force
  NameDisplay names_;
};

// The ANSI "select graphic rendition" sequence for a console text attribute
// (its foreground part), e.g. 12 (light red) gives "\x1b[91m".
std::string AnsiColour(int attribute);

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_TERMINAL_CONSOLE_H
