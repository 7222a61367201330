// message_boxes.cpp - modal message boxes.
#include "config_window/message_boxes.h"

#include <QApplication>
#include <QMessageBox>

namespace tvn::window {

void ModalMessageBoxes::ShowMessage(QWidget* parent, const QString& text) {
  // Captioned with the program's name, as a plain information box.
  QMessageBox::information(parent, QApplication::applicationName(), text);
}

}  // namespace tvn::window
