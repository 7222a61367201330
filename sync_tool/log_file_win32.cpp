// log_file_win32.cpp - the result log's file calls on Windows: the C
// runtime's descriptors in binary mode (a text-mode write would turn each LF
// into CR LF), the path through the wide-character open.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <climits>

#include "sync_tool/log_file.h"

namespace tvn::sync {
namespace {

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                       utf8.data(),
                                       static_cast<int>(utf8.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                      static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

}  // namespace

int OpenLogForAppend(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (wide.empty()) return -1;
  int handle = -1;
  if (_wsopen_s(&handle, wide.c_str(),
                _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0)
    return -1;
  return handle;
}

bool WriteToLog(int handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const unsigned int chunk = static_cast<unsigned int>(
        bytes.size() < INT_MAX ? bytes.size() : INT_MAX);
    const int written = _write(handle, bytes.data(), chunk);
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void CloseLog(int handle) { _close(handle); }

}  // namespace tvn::sync
