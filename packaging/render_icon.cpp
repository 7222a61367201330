// render_icon.cpp - build-time tool: draws the desktop icon of tvrn_config,
// the tree's green "synchronised" tick, as PNG files of the sizes asked for.
//
// Usage: tvn_render_icon OUTPUT_DIR SIZE...  writes OUTPUT_DIR/SIZE/tvrn_config.png
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "config_window/state_images.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: tvn_render_icon OUTPUT_DIR SIZE...\n", stderr);
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 16 || size > 1024) {
      std::fprintf(stderr, "tvn_render_icon: bad size %s\n", argv[i]);
      return 2;
    }
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pictures are drawn on a 16 x 16 grid.
    painter.scale(size / 16.0, size / 16.0);
    tvn::window::DrawStateImage(painter, tvn::window::kImageSynced);
    painter.end();
    const QString folder = output + QLatin1Char('/') + QString::number(size);
    const QString file = folder + QStringLiteral("/tvrn_config.png");
    if (!QDir().mkpath(folder) || !image.save(file, "PNG")) {
      std::fprintf(stderr, "tvn_render_icon: cannot write %s\n",
                   file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
