// library_session.cpp - load, bind, start, stop and unload in order.
#include "config_window/library_session.h"

#include <QThread>
#include <utility>

namespace tvn::window {
namespace {

// Pause between stopping the library and unloading it.
constexpr unsigned long kUnloadDelayMs = 100;

}  // namespace

LibrarySession::LibrarySession(std::string library_path, DeviceEventSink& sink)
    : binding_(std::move(library_path)),
      adapter_(std::make_unique<CallbackAdapter>(sink)) {}

LibrarySession::~LibrarySession() {
  Stop();
  if (IsLoaded()) binding_.Unload();
}

bool LibrarySession::Load() { return binding_.Load(); }

bool LibrarySession::Bind(
    const std::function<void(const char* name, bool found)>& report) {
  return binding_.Bind(report);
}

int32_t LibrarySession::Start(uint16_t local_port) {
  adapter_->Open();
  const int32_t result = binding_.Functions().init(
      local_port, adapter_.get(), &CallbackAdapter::InfoCallback,
      &CallbackAdapter::AnswerCallback);
  if (result != ETH_OK) {
    adapter_->Close();
    return result;
  }
  running_ = true;
  return ETH_OK;
}

void LibrarySession::Stop() {
  if (!IsLoaded()) return;
  if (binding_.Functions().deinit != nullptr) binding_.Functions().deinit();
  adapter_->Close();
  running_ = false;
}

void LibrarySession::Unload() {
  if (!IsLoaded()) return;
  QThread::msleep(kUnloadDelayMs);
  binding_.Unload();
}

}  // namespace tvn::window
