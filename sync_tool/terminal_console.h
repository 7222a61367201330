// terminal_console.h - the console on a terminal or a redirected standard
// output: console attributes as ANSI colours (only on a terminal, unless
// NO_COLOR), names in the locale's character set, and output that never
// holds up its writer.
//
// Every write goes into a buffer; a writer thread hands complete lines to
// the system at least every 50 ms, and everything at once when Flush asks
// (the run's pauses), so a scheduler's journal follows the run live and a
// killed run loses at most its last moment, while the passes never wait for
// a slow terminal or pipe.  Only when far more is pending than a run of
// 10,000 clocks prints does a write wait for the writer.  Thread rules:
// console.h; the writer thread is the console's own.
#ifndef TVN_SYNC_TOOL_TERMINAL_CONSOLE_H
#define TVN_SYNC_TOOL_TERMINAL_CONSOLE_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "sync_tool/console.h"
#include "sync_tool/console_platform.h"
#include "sync_tool/name_display.h"

namespace tvn::sync {

class TerminalConsole final : public Console {
 public:
  static constexpr auto kLineInterval = std::chrono::milliseconds(50);
  static constexpr std::size_t kMostPending = 16u << 20;

  explicit TerminalConsole(
      ConsolePlatform& platform = SystemConsolePlatform());
  // Writes what is pending (and puts the terminal's own colours back if
  // any were set).
  ~TerminalConsole() override;

  void SetColour(int attribute) override;
  void Write(std::string_view text) override;
  void WriteName(std::string_view cp1251_name) override;
  // Writes everything pending first.
  void WaitForKey() override;
  // Asks the writer to hand on everything pending now; does not wait.
  void Flush() override;

 private:
  void Append(std::string_view text);
  void WriterLoop();
  // Takes what is due (complete lines, or all) and writes it, in order.
  void WritePending(bool all);

  ConsolePlatform& platform_;
  const bool colours_;
  bool coloured_ = false;  // a colour was set and is still in force
  NameDisplay names_;

  std::mutex buffer_lock_;  // guards the four below
  std::condition_variable wake_writer_;
  std::condition_variable drained_;
  std::string pending_;
  bool flush_all_ = false;
  bool stopping_ = false;
  std::mutex output_lock_;  // keeps the writer and WaitForKey in order
  std::thread writer_;
};

// The ANSI "select graphic rendition" sequence for a console text attribute
// (its foreground part), e.g. 12 (light red) gives "\x1b[91m".
std::string AnsiColour(int attribute);

}  // namespace tvn::sync

#endif  // TVN_SYNC_TOOL_TERMINAL_CONSOLE_H
