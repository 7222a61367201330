// library_session.cpp - load, bind, start, stop and unload in order.
#include "config_window/library_session.h"

#include <QByteArray>
#include <QThread>
#include <optional>
#include <utility>

namespace tvn::window {
namespace {

// Pause between stopping the library and unloading it.
constexpr unsigned long kUnloadDelayMs = 100;

constexpr char kInterfacesVariable[] = "TVN_INTERFACES";

// TVN_INTERFACES set for the library's start (it reads the variable only
// then), and afterwards as the operator had it.
class InterfacesForStart {
 public:
  explicit InterfacesForStart(const std::string& interfaces) {
    // An empty list leaves the variable as it is, so a value already in the environment still
    // applies.
    if (interfaces.empty()) return;
    if (qEnvironmentVariableIsSet(kInterfacesVariable))
      previous_ = qgetenv(kInterfacesVariable);
    // Stays false when the variable could not be set, and the destructor then restores nothing.
    set_ = qputenv(kInterfacesVariable, QByteArray::fromStdString(interfaces));
  }
  ~InterfacesForStart() {
    if (!set_) return;
    // The optional tells a variable that was set but empty, which is put back as empty, from one
    // that was not set, which is removed.
    if (previous_) {
      qputenv(kInterfacesVariable, *previous_);
    } else {
      qunsetenv(kInterfacesVariable);
    }
  }
  InterfacesForStart(const InterfacesForStart&) = delete;
  InterfacesForStart& operator=(const InterfacesForStart&) = delete;

 private:
  std::optional<QByteArray> previous_;
  bool set_ = false;
};

}  // namespace

LibrarySession::LibrarySession(std::string library_path, DeviceEventSink& sink)
    : binding_(std::move(library_path)),
      adapter_(std::make_unique<CallbackAdapter>(sink)) {}

LibrarySession::~LibrarySession() {
  // Stopping comes first because it calls into the library's code, which must still be loaded.
  // After Unload() both steps do nothing.
  Stop();
  if (IsLoaded()) binding_.Unload();
}

bool LibrarySession::Load() { return binding_.Load(); }

bool LibrarySession::Bind(
    const std::function<void(const char* name, bool found)>& report) {
  return binding_.Bind(report);
}

int32_t LibrarySession::Start(uint16_t local_port,
                              const std::string& interfaces) {
  // Opened before init receives the adapter, so it is ready for a callback that arrives before
  // init returns; a failed start closes it again.
  adapter_->Open();
  int32_t result;
  {
    const InterfacesForStart chosen(interfaces);
    // The init pointer is called unchecked, so Bind() must have found it first.
    result = binding_.Functions().init(local_port, adapter_.get(),
                                       &CallbackAdapter::InfoCallback,
                                       &CallbackAdapter::AnswerCallback);
  }
  if (result != ETH_OK) {
    adapter_->Close();
    return result;
  }
  running_ = true;
  return ETH_OK;
}

void LibrarySession::Stop() {
  if (!IsLoaded()) return;
  // Null when Bind() has not run or did not find this export; the adapter is still closed below.
  if (binding_.Functions().deinit != nullptr) binding_.Functions().deinit();
  adapter_->Close();
  running_ = false;
}

void LibrarySession::Unload() {
  if (!IsLoaded()) return;
  // Blocks the calling thread for the whole pause. Stop() is not called here, so the caller must
  // do that first.
  QThread::msleep(kUnloadDelayMs);
  binding_.Unload();
}

}  // namespace tvn::window
