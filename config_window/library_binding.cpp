// library_binding.cpp - binding order and lookup of the protocol exports.
#include "config_window/library_binding.h"

#include <cstring>
#include <filesystem>
#include <utility>

namespace tvn::window {
namespace {

// Stores a looked-up address into a typed function pointer; ISO C++ has no
// portable cast between object and function pointers.
template <typename Function>
bool Store(void* address, Function& slot) {
  static_assert(sizeof(Function) == sizeof(void*));
  std::memcpy(&slot, &address, sizeof slot);
  return address != nullptr;
}

// Paths are UTF-8 strings here.  std::filesystem would read and write a
// plain std::string in the ANSI code page on Windows, which cannot hold
// every folder name: the conversions go through char8_t instead.
std::filesystem::path PathFromUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::string LocateProtocolLibrary(const std::string& program_dir,
                                  const std::string& installed_dir) {
  namespace fs = std::filesystem;
  std::string fallback;
  for (const std::string& dir : {program_dir, installed_dir}) {
    const fs::path directory = PathFromUtf8(dir);
    if (!directory.is_absolute()) continue;
    const fs::path candidate = directory / kProtocolLibraryFile;
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return Utf8Of(candidate);
    if (fallback.empty()) fallback = Utf8Of(candidate);
  }
  // Never a relative path: the binding would resolve it against the
  // working directory.
  if (fallback.empty()) fallback = Utf8Of(fs::path("/") / kProtocolLibraryFile);
  return fallback;
}

LibraryBinding::LibraryBinding(std::string path) : path_(std::move(path)) {
  const std::filesystem::path as_path = PathFromUtf8(path_);
  file_name_ = Utf8Of(as_path.filename());
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(as_path, error);
  if (!error) path_ = Utf8Of(absolute);
}

bool LibraryBinding::Load() { return library_.Open(path_); }

bool LibraryBinding::Bind(
    const std::function<void(const char* name, bool found)>& report) {
  ProtocolFunctions& f = functions_;
  bool all = true;
  auto bind = [&](const char* name, auto& slot) {
    const bool found = Store(library_.Symbol(name), slot);
    report(name, found);
    all = all && found;
  };
  bind("ethtablo_init", f.init);
  bind("ethtablo_deinit", f.deinit);
  bind("ethtablo_search", f.search);
  bind("ethtablo_set_nv", f.set_nv);
  bind("ethtablo_get_nv", f.get_nv);
  bind("ethtablo_set_net", f.set_net);
  bind("ethtablo_get_net", f.get_net);
  bind("ethtablo_set_config", f.set_config);
  bind("ethtablo_get_config", f.get_config);
  bind("ethtablo_set_datetime", f.set_datetime);
  bind("ethtablo_get_datetime", f.get_datetime);
  return all;
}

void LibraryBinding::Unload() {
  functions_ = ProtocolFunctions{};
  library_.Close();
}

}  // namespace tvn::window
