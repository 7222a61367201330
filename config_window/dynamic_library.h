// dynamic_library.h - loading a shared library by path and finding its
// exports by name.
//
// The one platform seam of the window: the POSIX implementation lives in
// dynamic_library_posix.cpp, a Windows one (LoadLibrary/GetProcAddress)
// goes beside it.  Used on the UI thread only.
#ifndef TVN_CONFIG_WINDOW_DYNAMIC_LIBRARY_H
#define TVN_CONFIG_WINDOW_DYNAMIC_LIBRARY_H

#include <string>

namespace tvn::window {

// File name of the protocol library on this platform.
extern const char kProtocolLibraryFile[];

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads the file at `path`, resolving every symbol at once; no search path
  // is consulted for `path` itself.  False when it cannot be loaded.
  bool Open(const std::string& path);
  // Address of the export `name`, or null.
  void* Symbol(const char* name) const;
  // Unloads; harmless when nothing is loaded.
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_DYNAMIC_LIBRARY_H
