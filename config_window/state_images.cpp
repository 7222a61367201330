// state_images.cpp - drawing the state pictures.
#include "config_window/state_images.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

namespace tvn::window {
namespace {

// Paints each state picture from vector shapes on a 16 by 16 grid and stores it as an icon under
// its StateImage number. The StateImages constructor walks the numbers, prepares a transparent
// pixmap for each and calls DrawStateImage, which hands over to one small drawing function per
// shape. Those functions set the pen they need, and a brush where they fill, so they don't depend
// on what was drawn before.
constexpr int kSize = 16;

QPen RoundPen(const QColor& colour, qreal width) {
  return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void DrawArrow(QPainter& p) {
  const QColor olive(128, 128, 0);
  p.setPen(RoundPen(olive.darker(130), 1));
  p.setBrush(olive);
  p.drawPolygon(QPolygonF({{2, 6}, {8, 6}, {8, 2.5}, {14, 8}, {8, 13.5},
                           {8, 10}, {2, 10}}));
}

void DrawTick(QPainter& p, const QColor& colour) {
  p.setPen(RoundPen(colour, 2.6));
  p.drawPolyline(QPolygonF({{2.5, 8.5}, {6, 12.5}, {13.5, 3.5}}));
}

// A circling arrow: an arc and a head at its end.
void DrawCircling(QPainter& p, const QColor& colour, int start_degrees) {
  const QRectF ring(2.5, 2.5, 11, 11);
  p.setPen(RoundPen(colour, 1.8));
  p.setBrush(Qt::NoBrush);
  // drawArc counts in sixteenths of a degree, arcMoveTo below in whole degrees. A start of 20 runs
  // to 160 in both.
  p.drawArc(ring, start_degrees * 16, 140 * 16);
  QPainterPath arc;
  arc.arcMoveTo(ring, start_degrees + 140);
  const QPointF tip = arc.currentPosition();
  const QPointF centre = ring.center();
  // Tangent direction at the arc's end (counter-clockwise on screen).
  const QPointF radial = tip - centre;
  // Screen y grows downwards, so a radius pointing right, (5.5, 0), turns into (0, -5.5), which
  // points up: counter-clockwise.
  const QPointF tangent(radial.y(), -radial.x());
  const qreal length = std::hypot(tangent.x(), tangent.y());
  // The turned vector is as long as the radius, 5.5, so the same length also normalises `radial`
  // for the head's half-width.
  const QPointF t = tangent / length * 3.2;
  const QPointF n = radial / length * 2.4;
  p.setPen(RoundPen(colour, 1));
  p.setBrush(colour);
  p.drawPolygon(QPolygonF({tip + t, tip + n, tip - n}));
}

void DrawMagnifier(QPainter& p) {
  p.setPen(RoundPen(QColor(90, 60, 30), 3));
  // The handle goes first so that the lens, drawn over it, covers its rounded inner end.
  p.drawLine(QPointF(10, 10), QPointF(14, 14));
  p.setPen(RoundPen(QColor(40, 40, 40), 1.6));
  p.setBrush(QColor(200, 230, 255));
  p.drawEllipse(QPointF(6.5, 6.5), 4.5, 4.5);
}

void DrawCross(QPainter& p) {
  p.setPen(RoundPen(QColor(220, 0, 0), 3));
  p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
  p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
}

void DrawWarning(QPainter& p) {
  p.setPen(RoundPen(QColor(210, 0, 0), 1.5));
  p.setBrush(QColor(255, 215, 0));
  p.drawPolygon(QPolygonF({{8, 1.5}, {14.8, 14}, {1.2, 14}}));
  p.setPen(RoundPen(Qt::black, 1.8));
  p.drawLine(QPointF(8, 5.8), QPointF(8, 9.6));
  // The round cap of the 1.8 wide pen makes this single point a round dot.
  p.drawPoint(QPointF(8, 12));
}

}  // namespace

void DrawStateImage(QPainter& p, StateImage image) {
  switch (image) {
    case kImageArrow:
      DrawArrow(p);
      break;
    case kImageSynced:
      DrawTick(p, QColor(0, 150, 0));
      break;
    case kImageUpdate:
      // Two arcs of 140 degrees, half a turn apart, cover 20 to 160 and 200 to 340; the 40 degree
      // gaps leave room for the heads.
      DrawCircling(p, QColor(0, 70, 220), 20);
      DrawCircling(p, QColor(0, 70, 220), 200);
      break;
    case kImageSearch:
      DrawMagnifier(p);
      break;
    case kImageBadPassword:
      DrawCross(p);
      break;
    case kImageNoSync:
      DrawTick(p, QColor(150, 150, 150));
      break;
    case kImageUndecided:
      DrawWarning(p);
      break;
    case kImageCount:
      break;
  }
}

StateImages::StateImages() {
  // The cast below relies on the enum running from 0 without gaps, with kImageCount last.
  for (int index = 0; index < kImageCount; ++index) {
    QPixmap image(kSize, kSize);
    // A new pixmap's contents are undefined until filled.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    DrawStateImage(p, static_cast<StateImage>(index));
    // Painting must be finished before the pixmap is handed to the icon.
    p.end();
    // Registering the same picture for each mode keeps QIcon from deriving a greyed or tinted one
    // for disabled and selected rows.
    for (const QIcon::Mode mode :
         {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
      images_[index].addPixmap(image, mode);
    }
  }
}

}  // namespace tvn::window
