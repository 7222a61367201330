// state_images.h - the seven 16 x 16 pictures the tree shows beside device
// nodes (index order of StateImage).  Drawn once with QPainter on a
// transparent background; UI thread only.  Each is an icon that looks the
// same in every mode: a disabled tree (before the first search) must still
// tell a green tick from a grey one.
#ifndef TVN_CONFIG_WINDOW_STATE_IMAGES_H
#define TVN_CONFIG_WINDOW_STATE_IMAGES_H

#include <QIcon>
#include <QPainter>
#include <array>

#include "config_window/device_record.h"

namespace tvn::window {

// Draws one picture on a 16 x 16 grid; a scaled painter draws it larger
// (the desktop icon is the synchronised tick).
void DrawStateImage(QPainter& painter, StateImage image);

class StateImages {
 public:
  StateImages();
  const QIcon& Image(int index) const { return images_.at(index); }

 private:
  std::array<QIcon, kImageCount> images_;
};

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_STATE_IMAGES_H
