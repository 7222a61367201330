// dynamic_library_posix.cpp - DynamicLibrary on dlopen/dlsym/dlclose.
#include <dlfcn.h>

#include "config_window/dynamic_library.h"

namespace tvn::window {

// The SONAME: the file the runtime package installs (libtvn.so, without a
// version, comes only with the development files).
const char kProtocolLibraryFile[] = "libtvn.so.1";

DynamicLibrary::~DynamicLibrary() { Close(); }

bool DynamicLibrary::Open(const std::string& path) {
  Close();
  // A path with a slash is opened as given; the callers pass absolute paths.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle_ != nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

void DynamicLibrary::Close() {
  if (handle_ != nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}

}  // namespace tvn::window
