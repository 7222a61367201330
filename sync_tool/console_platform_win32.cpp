// console_platform_win32.cpp - the console tool's terminal on Windows: the
// console's own text attributes, its output code page, WriteFile to standard
// output and _getch for the key.
//
// The portable console writes a colour as an ANSI sequence into its buffer,
// so colours stay in order with the text; here each such sequence becomes
// the SetConsoleTextAttribute call it stands for, at its place in the
// output.
#include <windows.h>
#include <shellapi.h>
#include <conio.h>

#include <cstdlib>
#include <string>

#include "sync_tool/console_platform.h"
#include "text/wide_text.h"

namespace tvn::sync {
namespace {

// The console standard output writes to, or null when it is redirected (a
// file, a pipe) or the program has no console at all.
HANDLE ConsoleOutput() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return nullptr;
  return GetConsoleMode(out, &mode) ? out : nullptr;
}

// True when key presses can come from a console (a scheduled task started
// without one, or an input redirected from a file, has none).
bool ConsoleInputAttached() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
  return GetConsoleMode(in, &mode) != 0;
}

void WriteBytes(HANDLE out, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(
        bytes.size() < 0x10000000u ? bytes.size() : 0x10000000u);
    if (!WriteFile(out, bytes.data(), chunk, &written, nullptr) || written == 0)
      return;  // a closed pipe must not end the run
    bytes.remove_prefix(written);
  }
}

// "\x1b[<number>m" at the start of `text`: its length and number, else 0.
std::size_t ColourSequence(std::string_view text, int& number) {
  if (text.size() < 4 || text[0] != '\x1b' || text[1] != '[') return 0;
  number = 0;
  std::size_t at = 2;
  while (at < text.size() && at < 6 && text[at] >= '0' && text[at] <= '9')
    number = number * 10 + (text[at++] - '0');
  if (at == 2 || at >= text.size() || text[at] != 'm') return 0;
  return at + 1;
}

// The console attribute an ANSI foreground number stands for (the inverse
// of the portable console's mapping); -1 for a reset.
int AttributeOf(int ansi) {
  if (ansi == 0) return -1;
  const bool bright = ansi >= 90;
  const int colour = ansi - (bright ? 90 : 30);
  return ((colour & 1) ? 4 : 0) | (colour & 2) | ((colour & 4) ? 1 : 0) |
         (bright ? 8 : 0);
}

class Win32ConsolePlatform final : public ConsolePlatform {
 public:
  Win32ConsolePlatform() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const HANDLE console = ConsoleOutput();
    if (console != nullptr && GetConsoleScreenBufferInfo(console, &info))
      original_attributes_ = info.wAttributes;
  }

  bool ColoursWanted() override {
    return ConsoleOutput() != nullptr && std::getenv("NO_COLOR") == nullptr;
  }

  // Without a console the bytes go to a file or pipe, which Windows' own
  // console programs fill in the OEM code page too.
  std::string Codeset() override {
    UINT code_page = GetConsoleOutputCP();
    if (code_page == 0) code_page = GetOEMCP();
    return "CP" + std::to_string(code_page);
  }

  void WriteOutput(std::string_view bytes) override {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    const HANDLE console = ConsoleOutput();
    if (console == nullptr) {
      WriteBytes(out, bytes);
      return;
    }
    // Text up to each colour sequence, then the attribute it stands for.
    while (!bytes.empty()) {
      const std::size_t escape = bytes.find('\x1b');
      WriteBytes(out, bytes.substr(0, escape));
      if (escape == std::string_view::npos) return;
      bytes.remove_prefix(escape);
      int number = 0;
      const std::size_t length = ColourSequence(bytes, number);
      if (length == 0) {  // not one of ours: shown as it is
        WriteBytes(out, bytes.substr(0, 1));
        bytes.remove_prefix(1);
        continue;
      }
      const int attribute = AttributeOf(number);
      SetConsoleTextAttribute(
          console, attribute < 0 ? original_attributes_
                                 : static_cast<WORD>(attribute));
      bytes.remove_prefix(length);
    }
  }

  void WaitForKey() override {
    if (ConsoleInputAttached()) _getch();
  }

 private:
  WORD original_attributes_ = 7;  // light grey on black
};

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    arguments.push_back(text::Utf8FromWide(wide[i]));
  LocalFree(wide);
  return arguments;
}

ConsolePlatform& SystemConsolePlatform() {
  static Win32ConsolePlatform platform;
  return platform;
}

}  // namespace tvn::sync
