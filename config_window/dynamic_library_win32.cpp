// dynamic_library_win32.cpp - DynamicLibrary on LoadLibraryExW/GetProcAddress.
//
// Only a rooted path is loaded (the window passes its own directory), so the
// working directory and the PATH are never searched for the library; its
// own dependencies are looked up beside it and in the system directory.
#include <windows.h>

#include <string>

#include "config_window/dynamic_library.h"
#include "text/wide_text.h"

namespace tvn::window {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "C:\dir\file", "\\server\share\file" or "\dir\file"; never "file",
// "dir\file" or "C:file", which Windows resolves against a current
// directory.
bool IsRooted(const std::wstring& path) {
  if (!path.empty() && IsSeparator(path[0])) return true;
  return path.size() >= 3 && path[1] == L':' && IsSeparator(path[2]);
}

// Narrows the process's default search for every later load to the
// program's directory and the system directory, once.
void RestrictDefaultSearch() {
  static const bool restricted =
      SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != 0;
  (void)restricted;
}

}  // namespace

const char kProtocolLibraryFile[] = "tvn.dll";

DynamicLibrary::~DynamicLibrary() { Close(); }

bool DynamicLibrary::Open(const std::string& path) {
  Close();
  RestrictDefaultSearch();
  const std::wstring wide = text::WideFromUtf8(path);
  if (!IsRooted(wide)) return false;
  handle_ = LoadLibraryExW(
      wide.c_str(), nullptr,
      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  return handle_ != nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  // An export's address is a code address; the host casts it back to the
  // function type it expects.
  const FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
  void* result;
  static_assert(sizeof result == sizeof address);
  __builtin_memcpy(&result, &address, sizeof result);
  return result;
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr) {
    FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
  }
}

}  // namespace tvn::window
