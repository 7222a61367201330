// program_console_win32.cpp - the wide command line, and the parent's
// console for a GUI program's few lines of text.
//
// A console gets the text as UTF-16 (WriteConsoleW), whatever its code
// page; a file or pipe gets UTF-8.
#include <windows.h>
#include <shellapi.h>

#include <QByteArray>

#include "config_window/program_console.h"

namespace tvn::window {
namespace {

DWORD StandardHandleOf(std::FILE* stream) {
  return stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
}

bool IsUsable(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// The handle to write to: the inherited one when there is one (a console,
// a file, a pipe), else the console of the parent process, attached once.
HANDLE OutputHandle(std::FILE* stream) {
  HANDLE handle = GetStdHandle(StandardHandleOf(stream));
  if (IsUsable(handle)) return handle;
  static const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
  if (!attached) return nullptr;
  handle = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  SetStdHandle(StandardHandleOf(stream), handle);
  return handle;
}

}  // namespace

QStringList ProgramArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
  }
  QStringList arguments;
  for (int i = 0; i < count; ++i) arguments << QString::fromWCharArray(wide[i]);
  LocalFree(wide);
  return arguments;
}

void PrintToConsole(std::FILE* stream, const QString& text) {
  std::fflush(stream);
  HANDLE handle = OutputHandle(stream);
  if (handle == nullptr) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(handle, &mode)) {
    WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.utf16()),
                  static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const QByteArray bytes = text.toUtf8();
  WriteFile(handle, bytes.constData(), static_cast<DWORD>(bytes.size()),
            &written, nullptr);
}

}  // namespace tvn::window
