// form_controls.cpp - helpers on the window's controls.
#include "config_window/form_controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <algorithm>

namespace tvn::window {

QString SelectDeviceCaption() { return QStringLiteral("Выберите устройство..."); }

void SetCaption(QLabel* label, const QString& text) {
  label->setText(text);
  // Measured after setText, so the hint belongs to the new caption. Each side takes the larger of
  // current size and hint: a width of 22 with a hint of 30 becomes 30, and a later hint of 10
  // leaves it at 30.
  const QSize hint = label->sizeHint();
  label->resize(std::max(label->width(), hint.width()),
                std::max(label->height(), hint.height()));
}

void SetFontColour(QLineEdit* field, const QColor& colour) {
  QPalette palette = field->palette();
  palette.setColor(QPalette::Text, colour);
  field->setPalette(palette);
}

void SetBackground(QLineEdit* field, const QColor& colour) {
  // Starts from the field's current palette and replaces one role, so a text colour set by
  // SetFontColour is kept.
  QPalette palette = field->palette();
  palette.setColor(QPalette::Base, colour);
  field->setPalette(palette);
}

}  // namespace tvn::window
