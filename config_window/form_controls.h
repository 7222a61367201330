// form_controls.h - small helpers on the window's controls that the form's
// layout and its handlers both use: captions that size their label, field
// colours, and the caption of the MAC label with no clock chosen.
//
// UI thread only.  The window's own header: nothing outside config_window/
// includes it.
#ifndef TVN_CONFIG_WINDOW_FORM_CONTROLS_H
#define TVN_CONFIG_WINDOW_FORM_CONTROLS_H

#include <QColor>
#include <QString>

class QLabel;
class QLineEdit;

namespace tvn::window {

// The tree's height, and with the notice of left-out clocks beneath it.
inline constexpr int kTreeHeight = 240;
inline constexpr int kTreeHeightWithNotice = 222;
// The property holding a field's own tooltip, shown again once it reads.
inline constexpr char kBaseToolTip[] = "baseToolTip";

// "Выберите устройство...": lMAC while no clock is chosen.
QString SelectDeviceCaption();

// Sets the caption; the label grows to it, as the form's labels do (the
// design's sizes are those of its own font, which may be narrower).
void SetCaption(QLabel* label, const QString& text);

// The colour of a field's text (black: it read, red: it did not).
void SetFontColour(QLineEdit* field, const QColor& colour);
// The colour of a field's background (white: enabled, button face: not).
void SetBackground(QLineEdit* field, const QColor& colour);

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_FORM_CONTROLS_H
