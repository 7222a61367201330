// message_boxes.cpp - modal message boxes.
#include "config_window/message_boxes.h"

#include <QApplication>
#include <QMessageBox>

namespace tvn::window {

void ModalMessageBoxes::Show(QWidget* parent, const QString& text,
                             MessageKind kind) {
  // Captioned with the program's name.
  const QString caption = QApplication::applicationName();
  switch (kind) {
    case MessageKind::kNote:
      QMessageBox::information(parent, caption, text);
      return;
    case MessageKind::kWarning:
      QMessageBox::warning(parent, caption, text);
      return;
    case MessageKind::kFailure:
      QMessageBox::critical(parent, caption, text);
      return;
  }
}

}  // namespace tvn::window
