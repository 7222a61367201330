// callback_adapter.cpp - the copy, queue and hand-over of callback data.
#include "config_window/callback_adapter.h"

#include <QMetaObject>
#include <utility>

namespace tvn::window {

CallbackAdapter::CallbackAdapter(DeviceEventSink& sink, QObject* parent)
    : QObject(parent), sink_(sink) {}

void TVN_CALLBACK CallbackAdapter::InfoCallback(void* user_value,
                                                const ethtablo_info* info) {
  // Nothing may be thrown into the library: a copy that cannot be queued
  // (out of memory) is lost like a lost datagram.
  try {
    static_cast<CallbackAdapter*>(user_value)->Queue(*info);
  } catch (...) {
  }
}

void TVN_CALLBACK CallbackAdapter::AnswerCallback(void* user_value,
                                                  const uint8_t* answer) {
  try {
    static_cast<CallbackAdapter*>(user_value)->Queue(
        wire::ReadForwardedAnswer(answer));
  } catch (...) {
  }
}

void CallbackAdapter::Open() {
  std::lock_guard lock(mutex_);
  open_ = true;
}

void CallbackAdapter::Close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  queued_.clear();
}

void CallbackAdapter::Queue(Event event) {
  {
    std::lock_guard lock(mutex_);
    // A flood the UI thread cannot keep up with is dropped here, like
    // datagrams beyond a full socket buffer, so memory stays bounded.
    if (!open_ || queued_.size() >= kMaxQueuedEvents) return;
    queued_.push_back(std::move(event));
    if (delivery_posted_) return;
    delivery_posted_ = true;
  }
  QMetaObject::invokeMethod(this, &CallbackAdapter::Deliver,
                            Qt::QueuedConnection);
}

void CallbackAdapter::Deliver() {
  std::vector<Event> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queued_);
    delivery_posted_ = false;
    if (!open_) return;
  }
  sink_.BeginDeviceEvents();
  for (const Event& event : batch) {
    if (const auto* info = std::get_if<ethtablo_info>(&event)) {
      sink_.OnDeviceInfo(*info);
    } else {
      sink_.OnDeviceAnswer(std::get<DeviceAnswer>(event));
    }
  }
  sink_.EndDeviceEvents();
}

}  // namespace tvn::window
