// state_images.h - the seven 16 x 16 pictures the tree shows beside device
// nodes (index order of StateImage).  Drawn once with QPainter on a
// transparent background; UI thread only.
#ifndef TVN_CONFIG_WINDOW_STATE_IMAGES_H
#define TVN_CONFIG_WINDOW_STATE_IMAGES_H

#include <QPixmap>
#include <array>

#include "config_window/device_record.h"

namespace tvn::window {

class StateImages {
 public:
  StateImages();
  const QPixmap& Image(int index) const { return images_.at(index); }

 private:
  std::array<QPixmap, kImageCount> images_;
};

}  // namespace tvn::window

#endif  // TVN_CONFIG_WINDOW_STATE_IMAGES_H
