// message_boxes.cpp - modal message boxes.
#include "config_window/message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace tvn::window {

// Shows the operator's messages through Qt's modal boxes, each call blocking in its own event loop
// until the box is closed. Show picks the icon by kind, while AskToSave builds its box by hand to
// give the buttons their own captions.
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

SaveChoice ModalMessageBoxes::AskToSave(QWidget* parent,
                                        const QString& question) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(),
                  question, QMessageBox::NoButton, parent);
  QPushButton* save =
      box.addButton(QStringLiteral("Сохранить"), QMessageBox::AcceptRole);
  QPushButton* discard =
      box.addButton(QStringLiteral("Не сохранять"), QMessageBox::DestructiveRole);
  QPushButton* cancel =
      box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
  // Enter saves, while Escape or closing the box counts as the cancel button.
  box.setDefaultButton(save);
  box.setEscapeButton(cancel);
  box.exec();
  // The box owns the buttons, so the pointers stay valid for these comparisons; whatever is
  // neither save nor discard is taken as a cancel.
  if (box.clickedButton() == save) return SaveChoice::kSave;
  if (box.clickedButton() == discard) return SaveChoice::kDiscard;
  return SaveChoice::kCancel;
}

}  // namespace tvn::window
