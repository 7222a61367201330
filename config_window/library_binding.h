// library_binding.h - the protocol library loaded at run time and the
// eleven exports the window binds by name.
//
// Owned by the window and used on its UI thread only.  The bound pointers
// are valid from a successful Bind() until Unload().
#ifndef TVN_CONFIG_WINDOW_LIBRARY_BINDING_H
#define TVN_CONFIG_WINDOW_LIBRARY_BINDING_H

#include <functional>
#include <string>

#include "config_window/dynamic_library.h"
#include "tvn.h"

namespace tvn::window {

// The exports the window calls, with the signatures of tvn.h.
struct ProtocolFunctions {
  decltype(&ethtablo_init) init = nullptr;
  decltype(&ethtablo_deinit) deinit = nullptr;
  decltype(&ethtablo_search) search = nullptr;
  decltype(&ethtablo_set_nv) set_nv = nullptr;
  decltype(&ethtablo_get_nv) get_nv = nullptr;
  decltype(&ethtablo_set_net) set_net = nullptr;
  decltype(&ethtablo_get_net) get_net = nullptr;
  decltype(&ethtablo_set_config) set_config = nullptr;
  decltype(&ethtablo_get_config) get_config = nullptr;
  decltype(&ethtablo_set_datetime) set_datetime = nullptr;
  decltype(&ethtablo_get_datetime) get_datetime = nullptr;
};

// Where the window finds the protocol library, in this order: the program's
// own directory `program_dir`, then `installed_dir`, the library directory
// fixed when the program was built.  Only absolute directories count; the
// working directory and the system's search path are never consulted, so a
// library planted there is not loaded.  Returns the first candidate that
// exists; when none does, the first absolute candidate (loading it then
// fails with the usual message), never a relative path.  Every path here
// is UTF-8, on Windows too.
std::string LocateProtocolLibrary(const std::string& program_dir,
                                  const std::string& installed_dir);

class LibraryBinding {
 public:
  // `path` names the library file; a relative path is made absolute against
  // the current directory before loading, so no library search applies.
  explicit LibraryBinding(std::string path);

  // The file name without its directory, for the operator's messages.
  const std::string& FileName() const { return file_name_; }

  bool Load();
  // Looks up every export in binding order and reports each one with
  // `found`; all are always looked up.  True when every one was found.
  bool Bind(const std::function<void(const char* name, bool found)>& report);
  void Unload();
  bool IsLoaded() const { return library_.IsOpen(); }

  const ProtocolFunctions& Functions() const { return functions_; }

 private:
  std::string path_;
  std::string file_name_;
  DynamicLibrary library_;
  ProtocolFunctions functions_;
};

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_LIBRARY_BINDING_H
