// console_platform_posix.cpp - the console tool's terminal on a POSIX
// system: isatty, nl_langinfo, write(2) and a raw-mode key read.
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>

#include "sync_tool/console_platform.h"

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

class PosixConsolePlatform final : public ConsolePlatform {
 public:
  bool ColoursWanted() override {
    return isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
  }

  // Only LC_CTYPE is asked, and put back: parsing of files and arguments
  // stays in the "C" locale.
  std::string Codeset() override {
    std::setlocale(LC_CTYPE, "");
    std::string codeset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, "C");
    return codeset;
  }

  void WriteOutput(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void WaitForKey() override {
    if (isatty(STDIN_FILENO) == 1) {
      ReadKeyFromTerminal();
      return;
    }
    // A scheduler or a pipe: one byte, or the end of the input.
    char byte;
    while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
  }
};

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return {argv, argv + argc};
}

ConsolePlatform& SystemConsolePlatform() {
  static PosixConsolePlatform platform;
  return platform;
}

}  // namespace tvn::sync
