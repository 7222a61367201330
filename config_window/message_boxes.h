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

// What a message is, shown by its icon.
enum class MessageKind {
  kNote,     // the design's guards ("Выберите устройство"): information
  kWarning,  // something was not done, the window goes on
  kFailure,  // the window cannot go on (a failed start)
};

// The answer to "save before closing?".
enum class SaveChoice { kSave, kDiscard, kCancel };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows `text` with an OK button and returns when the operator closed it.
  virtual void Show(QWidget* parent, const QString& text, MessageKind kind) = 0;
  // Asks `question` with "Сохранить", "Не сохранять" and "Отмена".
  virtual SaveChoice AskToSave(QWidget* parent, const QString& question) = 0;
  void ShowMessage(QWidget* parent, const QString& text) {
    Show(parent, text, MessageKind::kNote);
  }
};

// The real thing: a modal QMessageBox with the kind's icon.
class ModalMessageBoxes final : public MessageBoxes {
 public:
  void Show(QWidget* parent, const QString& text, MessageKind kind) override;
  SaveChoice AskToSave(QWidget* parent, const QString& question) override;
};

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_MESSAGE_BOXES_H
