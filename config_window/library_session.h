// library_session.h - the protocol library as the window uses it: loaded
// from its file, its exports bound by name, started with the window's
// callbacks, then stopped and unloaded, always in that order.
//
// Owned by the window and driven from its UI thread.  While the library
// runs, its receiver thread reaches the window only through the
// CallbackAdapter this session owns, which hands every answer to the
// DeviceEventSink on the UI thread.
#ifndef TVN_CONFIG_WINDOW_LIBRARY_SESSION_H
#define TVN_CONFIG_WINDOW_LIBRARY_SESSION_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config_window/callback_adapter.h"
#include "config_window/library_binding.h"

namespace tvn::window {

class LibrarySession {
 public:
  // `library_path`: the library file to load; `sink` receives the answers
  // once the library runs and outlives the session.
  LibrarySession(std::string library_path, DeviceEventSink& sink);
  ~LibrarySession();
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;

  // The library's file name without its directory, for messages.
  const std::string& FileName() const { return binding_.FileName(); }

  bool Load();
  // Looks up every export in binding order, reporting each with `found`.
  // True when all were found.
  bool Bind(const std::function<void(const char* name, bool found)>& report);
  // Starts the library on `local_port` with the adapter's callbacks; returns
  // ethtablo_init's result (ETH_OK when it runs).  `interfaces`
  // (comma-separated names, UTF-8) goes to the library as TVN_INTERFACES for
  // the start; empty leaves the environment as it is.
  int32_t Start(uint16_t local_port, const std::string& interfaces = {});
  // Stops the library when it is loaded (ethtablo_deinit accepts a stop
  // without a start); afterwards no callback runs and copies still on their
  // way to the UI thread are dropped.
  void Stop();
  // Waits for the library's last work to settle, then unloads it.
  void Unload();

  bool IsLoaded() const { return binding_.IsLoaded(); }
  // The bound exports while the library runs, otherwise null.
  const ProtocolFunctions* Running() const {
    return running_ ? &binding_.Functions() : nullptr;
  }

 private:
  LibraryBinding binding_;
  std::unique_ptr<CallbackAdapter> adapter_;
  bool running_ = false;
};

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_LIBRARY_SESSION_H
