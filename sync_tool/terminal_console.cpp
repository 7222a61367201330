// terminal_console.cpp - ANSI colours, locale charset and the key wait on a
// POSIX system.
#include "sync_tool/terminal_console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace tvn::sync {
namespace {

// The terminal settings to put back if a signal ends the run during the
// key wait; written before the handlers are installed.
termios g_saved_terminal;

extern "C" void RestoreTerminalAndDie(int signal_number) {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// One key without echo and without waiting for Enter; signals (Ctrl-C) still
// work and leave the terminal as it was.
void ReadKeyFromTerminal() {
  termios raw;
  if (tcgetattr(STDIN_FILENO, &g_saved_terminal) != 0) return;
  raw = g_saved_terminal;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  const auto old_int = std::signal(SIGINT, RestoreTerminalAndDie);
  const auto old_term = std::signal(SIGTERM, RestoreTerminalAndDie);
  const auto old_hup = std::signal(SIGHUP, RestoreTerminalAndDie);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    char key;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_terminal);
  }
  std::signal(SIGINT, old_int);
  std::signal(SIGTERM, old_term);
  std::signal(SIGHUP, old_hup);
}

bool ColoursWanted() {
  return isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
}

}  // namespace

std::string AnsiColour(int attribute) {
  // Console attributes: bit 0 blue, bit 1 green, bit 2 red, bit 3 bright.
  // ANSI colour numbers: bit 0 red, bit 1 green, bit 2 blue.
  const int ansi = ((attribute & 4) ? 1 : 0) | ((attribute & 2) ? 2 : 0) |
                   ((attribute & 1) ? 4 : 0);
  const int base = (attribute & 8) ? 90 : 30;
  return Format("\x1b[%dm", base + ansi);
}

TerminalConsole::TerminalConsole(const std::string& codeset)
    : colours_(ColoursWanted()), names_(codeset) {}

TerminalConsole::~TerminalConsole() {
  auto hold = Lock();
  if (coloured_) std::fputs("\x1b[0m", out_);
  std::fflush(out_);
}

void TerminalConsole::SetColour(int attribute) {
  if (!colours_) return;
  auto hold = Lock();
  const std::string sequence = AnsiColour(attribute);
  std::fwrite(sequence.data(), 1, sequence.size(), out_);
  coloured_ = true;
}

void TerminalConsole::Write(std::string_view text) {
  auto hold = Lock();
  std::fwrite(text.data(), 1, text.size(), out_);
}

void TerminalConsole::WriteName(std::string_view cp1251_name) {
  auto hold = Lock();
  Write(names_.Convert(cp1251_name));
}

void TerminalConsole::Flush() {
  auto hold = Lock();
  std::fflush(out_);
}

void TerminalConsole::WaitForKey() {
  std::fflush(out_);
  if (isatty(STDIN_FILENO) == 1) {
    ReadKeyFromTerminal();
    return;
  }
  // A scheduler or a pipe: one byte, or the end of the input.
  char byte;
  while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace tvn::sync
