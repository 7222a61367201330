// callback_adapter.h - carries the protocol library's callbacks over to the
// window's UI thread.
//
// InfoCallback and AnswerCallback run on the library's receiver thread: they
// copy what the window needs into value types, queue the copies under a
// lock and, when the queue was empty, post one queued invocation to the UI
// thread.  There Deliver() hands every queued copy to the sink in arrival
// order, so a burst of answers is applied in one go.  Copies that reach the
// UI thread after Close() are discarded.  Open() and Close() are called on
// the UI thread; the object lives in the UI thread.
#ifndef TVN_CONFIG_WINDOW_CALLBACK_ADAPTER_H
#define TVN_CONFIG_WINDOW_CALLBACK_ADAPTER_H

#include <QObject>
#include <mutex>
#include <variant>
#include <vector>

#include "config_window/device_record.h"
#include "tvn.h"

namespace tvn::window {

// Receives the copies on the UI thread.
class DeviceEventSink {
 public:
  virtual void OnDeviceInfo(const ethtablo_info& info) = 0;
  virtual void OnDeviceAnswer(const DeviceAnswer& answer) = 0;
  // Around each delivered batch, so that the sink can hold back redraws.
  virtual void BeginDeviceEvents() {}
  virtual void EndDeviceEvents() {}

 protected:
  ~DeviceEventSink() = default;
};

// Copies waiting for the UI thread at most; a search of 256 clocks brings
// about 800.
inline constexpr std::size_t kMaxQueuedEvents = 16384;

class CallbackAdapter : public QObject {
  Q_OBJECT

 public:
  explicit CallbackAdapter(DeviceEventSink& sink, QObject* parent = nullptr);

  // The callbacks handed to ethtablo_init with this adapter as user value.
  static void TVN_CALLBACK InfoCallback(void* user_value,
                                        const ethtablo_info* info);
  static void TVN_CALLBACK AnswerCallback(void* user_value,
                                          const uint8_t* answer);

  // Accepts copies from now on (before the library is started).
  void Open();
  // Discards every queued copy and every later one (after the library has
  // been stopped).
  void Close();

 private:
  using Event = std::variant<ethtablo_info, DeviceAnswer>;

  void Queue(Event event);
  void Deliver();

  DeviceEventSink& sink_;
  std::mutex mutex_;
  std::vector<Event> queued_;     // guarded by mutex_
  bool delivery_posted_ = false;  // guarded by mutex_
  bool open_ = false;             // guarded by mutex_
};

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_CALLBACK_ADAPTER_H
