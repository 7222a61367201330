// message_boxes.h - the window's modal messages to the operator.
//
// Every modal message of the window goes through this interface, so that
// tests can record the messages instead of running a modal loop.  UI thread
// only.
#ifndef TVN_CONFIG_WINDOW_MESSAGE_BOXES_H
#define TVN_CONFIG_WINDOW_MESSAGE_BOXES_H

#include <QString>

class QWidget;

namespace tvn::window {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows `text` with an OK button and returns when the operator closed it.
  virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
};

// The real thing: a modal QMessageBox.
class ModalMessageBoxes final : public MessageBoxes {
 public:
  void ShowMessage(QWidget* parent, const QString& text) override;
};

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_MESSAGE_BOXES_H
